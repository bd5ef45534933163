/*
 * Builds the IBus component with its one engine description from a program path, and can write it
 * out as XML. Registration on the bus and the XML output go through the same builder, so both
 * describe the engine alike.
 */
#include "app/ibus/IBusComponentDescription.h"

#include <filesystem>
#include <system_error>

#include "app/ibus/IBusEngineProcess.h"
#include "platform/BundleIdentifier.h"

namespace brevanto {

IBusComponent* makeIBusComponent(const std::string& programPath) {
  // The daemon splits the command line as a shell would.
  gchar* quoted = g_shell_quote(programPath.c_str());
  // A path with a space stays one argument: '/opt/my app/brevanto-ibus' --ibus.
  const std::string exec = std::string(quoted) + " --ibus";
  g_free(quoted);
  IBusComponent* component = ibus_component_new(
      std::string(platform::kBundleIdentifier).c_str(), "Brevanto double-pinyin input method",
      "0.1.0", "Proprietary", "Brevanto", "", exec.c_str(), "brevanto");
  // The engine's setup program is the settings program beside it.
  const std::string setup = (std::filesystem::path(programPath).parent_path() / "brevanto-settings").string();
  auto* engine = static_cast<IBusEngineDesc*>(g_object_new(
      IBUS_TYPE_ENGINE_DESC, "name", kIBusEngineName, "longname", "Brevanto 小鹤双拼", "description",
      "Double pinyin (Xiaohe) for Simplified Chinese", "language", "zh_CN", "license", "Proprietary", "author",
      "Brevanto", "icon", "", "layout", "us", "setup", setup.c_str(), nullptr));
  // The component takes over the engine's floating reference, so releasing the component releases
  // the engine too.
  ibus_component_add_engine(component, engine);
  return component;
}

std::string ibusComponentXml(const std::string& programPath) {
  // The XML can be asked for without a bus connection, so the IBus types are initialised here.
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
  // The error_code form does not throw. If the file was replaced while running, Linux ends the
  // link text with " (deleted)"; that is returned as it is, and the supervisor's launch path
  // strips it.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("brevanto-ibus") : self.string();
}

}  // namespace brevanto
