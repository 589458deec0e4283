// The chat history processors: narrowing a retrieved history to the pairs relevant to the new user message.
//
// The package publishes, in this order: `LMBasedChatHistoryProcessor`, `SimilarityBasedChatHistoryProcessor`.
// `BaseChatHistoryProcessor` and `DEPRECATION_MESSAGE` are reached through
// vemo_ruva/chat_history_manager/chat_history_processor/chat_history_processor.hpp.
#pragma once

// clang-format off
#include "vemo_ruva/chat_history_manager/chat_history_processor/lm_based_chat_history_processor.hpp"  // LMBasedChatHistoryProcessor
#include "vemo_ruva/chat_history_manager/chat_history_processor/similarity_based_chat_history_processor.hpp"  // SimilarityBasedChatHistoryProcessor
// clang-format on
