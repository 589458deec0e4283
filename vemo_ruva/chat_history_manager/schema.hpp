// The chat schema: the "messages" and "conversations" tables and the shared declarations of chat history management.
//
// The package publishes, in this order: `ConversationModel`, `MessageModel`, `MessagePair`, `OperationType`,
// `Parameter`, `SchemaKey`.
#pragma once

#include "vemo_ruva/chat_history_manager/schema/schema.hpp"  // ConversationModel ... SchemaKey
