// The repacker package publishes nothing: `Repacker` is published by vemo_ruva/context_manipulator.hpp, and the
// repack strategies and enumerations are reached through their own modules (vemo_ruva/context_manipulator/repacker/).
#pragma once
