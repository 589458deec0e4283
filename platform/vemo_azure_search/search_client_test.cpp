/*
 * Searches against servers that echo the request back in a 400 answer, once as JSON and once as
 * text, and checks that the error text does not show the key.
 */
#include "vemo_azure_search/search_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "vemo_testing/echo_server.hpp"
#include "vemo_testing/errors.hpp"

namespace vemo_azure_search {
namespace {

TEST(SearchClient, AnEchoedKeyReachesNoErrorText) {
  constexpr const char* CANARY = "azure-canary-key-8d4f2b";
  for (const auto& shape : {vemo_testing::EchoServer::json_error(), vemo_testing::EchoServer::text()}) {
    const vemo_testing::EchoServer echo(shape);
    const SearchClient client(echo.base_url(), "docs", AzureKeyCredential(CANARY));
    const std::string failure = vemo_testing::message_of<HttpResponseError>([&] { client.search({}); });
    EXPECT_THAT(failure, ::testing::StartsWith("Azure AI Search answered 400 Bad Request: POST "));
    // The masked header shows that the echo reached the message, so the next check cannot pass
    // merely because the echo was dropped.
    EXPECT_THAT(failure, ::testing::HasSubstr("api-key: ***"));
    EXPECT_EQ(failure.find(CANARY), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace vemo_azure_search
