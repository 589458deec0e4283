// Chat history management: conversation messages stored in an SQL store and read back along their parent links.
//
// The package publishes `ChatHistoryManager`. The chat schema (vemo_ruva/chat_history_manager/schema.hpp) and the
// history processors (vemo_ruva/chat_history_manager/chat_history_processor.hpp) are packages of their own.
#pragma once

#include "vemo_ruva/chat_history_manager/chat_history_manager.hpp"  // ChatHistoryManager
