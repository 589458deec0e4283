// Miscellaneous modules for use with other vemo series of libraries.
//
// The root publishes no names: include the umbrella header of the package you use (vemo_ruva/utils.hpp, ...).
#pragma once
