#include "app/ibus/IBusComponentDescription.h"

#include <filesystem>
#include <system_error>

#include "app/ibus/IBusEngineProcess.h"
#include "platform/BundleIdentifier.h"

namespace brevanto {

IBusComponent* makeIBusComponent(const std::string& programPath) {
  // The daemon splits the command line as a shell would.
  gchar* quoted = g_shell_quote(programPath.c_str());
  const std::string exec = std::string(quoted) + " --ibus";
  g_free(quoted);
  IBusComponent* component = ibus_component_new(
      std::string(platform::kBundleIdentifier).c_str(), "Brevanto double-pinyin input method",
      "0.1.0", "Proprietary", "Brevanto", "", exec.c_str(), "brevanto");
  IBusEngineDesc* engine = ibus_engine_desc_new(kIBusEngineName, "Brevanto 小鹤双拼",
                                                "Double pinyin (Xiaohe) for Simplified Chinese",
                                                "zh_CN", "Proprietary", "Brevanto", "", "us");
  ibus_component_add_engine(component, engine);
  return component;
}

std::string ibusComponentXml(const std::string& programPath) {
  ibus_init();
  IBusComponent* component = makeIBusComponent(programPath);
  GString* xml = g_string_new(nullptr);
  ibus_component_output(component, xml, 0);
  std::string text(xml->str, xml->len);
  g_string_free(xml, TRUE);
  g_object_unref(component);
  return text;
}

std::string engineExecutablePath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("brevanto-ibus") : self.string();
}

}  // namespace brevanto
