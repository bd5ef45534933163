#include <gtest/gtest.h>

#include <sstream>

#include "core/llm/remote/HostedBackend.h"
#include "core/llm/remote/RemoteLLMConfig.h"
#include "platform/Log.h"

namespace brevanto::remote {
namespace {

struct NormalisationCase {
  std::string_view base;
  std::optional<std::string_view> endpoint;  // nothing: invalid
  std::string_view displayHost;
};

TEST(RemoteLLMConfig, BaseURLNormalisation) {
  const NormalisationCase cases[] = {
      {"  http://localhost:8080//  ", "http://localhost:8080/v1/chat/completions", "localhost:8080"},
      {"\u3000https://api.example.com\n", "https://api.example.com/v1/chat/completions", "api.example.com"},
      {"https://api.example.com/v1/chat/completions//", "https://api.example.com/v1/chat/completions", "api.example.com"},
      {"https://api.example.com/chat/completions", "https://api.example.com/chat/completions", "api.example.com"},
      {"https://api.example.com/openai/v2", "https://api.example.com/openai/v2/chat/completions", "api.example.com"},
      {"HTTPS://API.Example.com", "HTTPS://API.Example.com/v1/chat/completions", "API.Example.com"},
      {"http://[::1]:11434", "http://[::1]:11434/v1/chat/completions", "[::1]:11434"},
      {"https://h/a%20b", "https://h/a%20b/chat/completions", "h"},
      {"api.example.com/v1", std::nullopt, "未配置"},
      {"localhost:8080", std::nullopt, "未配置"},
      {"ftp://example.com", std::nullopt, "未配置"},
      {"http:///v1", std::nullopt, "未配置"},
      {" // / ", std::nullopt, "未配置"},
      {"", std::nullopt, "未配置"},
      {"http://exa mple.com", std::nullopt, "未配置"},
      {"http://host:99999", std::nullopt, "未配置"},
      {"http://host/%zz", std::nullopt, "未配置"},
      // Credentials, parameters and fragments never go into the address.
      {"https://user:pass@api.example.com", std::nullopt, "未配置"},
      {"https://api.example.com/v1?key=abc", std::nullopt, "未配置"},
      {"https://api.example.com/v1#frag", std::nullopt, "未配置"},
  };
  for (const NormalisationCase& c : cases) {
    const RemoteLLMConfig config{std::string(c.base), "qwen", ""};
    const auto endpoint = config.endpointURL();
    ASSERT_EQ(endpoint.has_value(), c.endpoint.has_value()) << c.base;
    if (endpoint) {
      EXPECT_EQ(endpoint->text, *c.endpoint) << c.base;
    }
    EXPECT_EQ(config.isConfigured(), c.endpoint.has_value()) << c.base;
    EXPECT_EQ(config.displayHost(), c.displayHost) << c.base;
  }
}

TEST(RemoteLLMConfig, RankURLModelAndProblems) {
  const RemoteLLMConfig relay{"https://relay.example.com/", "m", "tok"};
  EXPECT_EQ(relay.rankURL()->text, "https://relay.example.com/v1/rank");
  EXPECT_FALSE((RemoteLLMConfig{"https://h", " \n\t", ""}.isConfigured()));
  EXPECT_TRUE((RemoteLLMConfig{"https://h", " m ", ""}.isConfigured()));
  EXPECT_EQ((RemoteLLMConfig{"https://h", " m ", ""}.trimmedModel()), "m");
  EXPECT_EQ(RemoteLLMConfig::empty.problem(), ConfigProblem::noBaseURL);
  EXPECT_EQ((RemoteLLMConfig{"https://u@h", "m", ""}.problem()), ConfigProblem::credentialsOrQueryInURL);
  EXPECT_EQ((RemoteLLMConfig{"h", "m", ""}.problem()), ConfigProblem::invalidBaseURL);
  EXPECT_EQ((RemoteLLMConfig{"https://h", "", ""}.problem()), ConfigProblem::noModel);
  EXPECT_EQ((RemoteLLMConfig{"https://h", "m", "sk-a\r\nX-Evil: 1"}.problem()), ConfigProblem::invalidKey);
  EXPECT_EQ((RemoteLLMConfig{"https://h", "m", " sk-a\n"}.problem()), ConfigProblem::none);
  EXPECT_FALSE(isUsableAPIKey("sk\x7f"));
  EXPECT_TRUE(isUsableAPIKey("\u3000密钥-abc\t"));
  EXPECT_TRUE((RemoteLLMConfig{"http://10.0.0.2:8080", "m", ""}.sendsInTheClear()));
  EXPECT_FALSE((RemoteLLMConfig{"http://127.0.0.1:8080", "m", ""}.sendsInTheClear()));
  EXPECT_FALSE((RemoteLLMConfig{"http://localhost", "m", ""}.sendsInTheClear()));
  EXPECT_FALSE((RemoteLLMConfig{"https://10.0.0.2", "m", ""}.sendsInTheClear()));
}

TEST(RemoteLLMConfig, TextFormsNeverHoldTheKey) {
  const RemoteLLMConfig config{"https://api.example.com", " gpt ", "sk-secret-123"};
  EXPECT_EQ(config.description(), "RemoteLLMConfig(host: api.example.com, model: gpt, key: set)");
  std::ostringstream out;
  out << config;
  EXPECT_EQ(out.str().find("sk-secret"), std::string::npos);
  EXPECT_EQ((RemoteLLMConfig{"x", "", ""}.description()), "RemoteLLMConfig(host: 未配置, model: , key: none)");
}

TEST(HostedBackend, EnvironmentResolution) {
  struct Case {
    std::optional<std::string_view> override;
    std::string_view baseURL;
    std::optional<std::string_view> label;
  };
  const Case cases[] = {
      {std::nullopt, HostedBackend::baseURL, std::nullopt},
      {"   ", HostedBackend::baseURL, std::nullopt},
      {" https://staging.example.com/ \n", "https://staging.example.com/", "staging.example.com"},
      {"https://staging.example.com:8443", "https://staging.example.com:8443", "staging.example.com"},
      // No host, or a user name or password before it: the credential would
      // go where the address only seems to point.
      {"https:relay/path", HostedBackend::baseURL, std::nullopt},
      {"https:///v1", HostedBackend::baseURL, std::nullopt},
      {"http://good@127.0.0.1:9000", HostedBackend::baseURL, std::nullopt},
      {"http://127.0.0.1:18001@127.0.0.1:9000", HostedBackend::baseURL, std::nullopt},
      {"https://api.brevanto.org:x@evil.example", HostedBackend::baseURL, std::nullopt},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000", "127.0.0.1"},
      {"https://st%61ging.example.com", "https://st%61ging.example.com", "staging.example.com"},
      {"staging.example.com", HostedBackend::baseURL, std::nullopt},
      // The relay receives the account credential: no plain http elsewhere.
      {"http://staging.example.com", HostedBackend::baseURL, std::nullopt},
      {"ftp://staging.example.com", HostedBackend::baseURL, std::nullopt},
  };
  for (const Case& c : cases) {
    platform::DefaultsStore defaults;
    if (c.override) defaults.setString(HostedBackend::Environment::baseURLKey, *c.override);
    const auto environment = HostedBackend::Environment::resolve(defaults);
    EXPECT_EQ(environment.baseURL, c.baseURL) << c.override.value_or("(none)");
    EXPECT_EQ(environment.label, c.label) << c.override.value_or("(none)");
  }
  platform::DefaultsStore wrongKind;
  wrongKind.setBoolean(HostedBackend::Environment::baseURLKey, true);
  EXPECT_EQ(HostedBackend::Environment::resolve(wrongKind), HostedBackend::Environment::production);
}

TEST(HostedBackend, IgnoredOverrideIsLoggedAndConfigIsUnchecked) {
  platform::ScopedLogCapture capture;
  platform::DefaultsStore defaults;
  defaults.setString(HostedBackend::Environment::baseURLKey, "http://evil.example.com");
  EXPECT_EQ(HostedBackend::Environment::resolve(defaults), HostedBackend::Environment::production);
  ASSERT_EQ(capture.messages("model").size(), 1u);
  const RemoteLLMConfig config = HostedBackend::config("", "https://relay");
  EXPECT_EQ(config.model, "brevanto-cloud");
  EXPECT_EQ(config.apiKey, "");
  EXPECT_EQ(config.baseURL, "https://relay");
}

}  // namespace
}  // namespace brevanto::remote
