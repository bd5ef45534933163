#pragma once

// The Input area of the engine's bus object: the three typing switches and
// the polish styles. Both sides use these names and encodings: the engine's
// export and the settings program's link.
//
// A style crosses as (id, name, system prompt, [(user, assistant)], length
// factor, length slack, is built-in).

#include <glib.h>

#include <string_view>
#include <vector>

#include "core/llm/PolishStyle.h"

namespace brevanto::inputbus {

inline constexpr std::string_view area = "Input";
inline constexpr std::string_view styleType = "(sssa(ss)dxb)";

inline constexpr std::string_view introspection = R"xml(<node>
  <interface name="org.brevanto.inputmethod.Brevanto.Input">
    <method name="SetSwitch">
      <arg name="key" type="s" direction="in"/><arg name="on" type="b" direction="in"/>
    </method>
    <method name="Styles">
      <arg name="styles" type="a(sssa(ss)dxb)" direction="out"/><arg name="selected" type="s" direction="out"/>
    </method>
    <method name="SelectStyle"><arg name="id" type="s" direction="in"/></method>
    <method name="UpdateStyle"><arg name="style" type="(sssa(ss)dxb)" direction="in"/></method>
    <method name="ResetStyle">
      <arg name="id" type="s" direction="in"/>
      <arg name="restored" type="b" direction="out"/><arg name="style" type="(sssa(ss)dxb)" direction="out"/>
    </method>
    <method name="AddStyle">
      <arg name="name" type="s" direction="in"/><arg name="style" type="(sssa(ss)dxb)" direction="out"/>
    </method>
    <method name="DeleteStyle">
      <arg name="id" type="s" direction="in"/><arg name="deleted" type="b" direction="out"/>
    </method>
  </interface>
</node>)xml";

// A floating value of styleType.
GVariant* encodeStyle(const PolishStyle& style);
PolishStyle decodeStyle(GVariant* value);
// A floating value of type a(sssa(ss)dxb).
GVariant* encodeStyles(const std::vector<PolishStyle>& styles);
std::vector<PolishStyle> decodeStyles(GVariant* value);

}  // namespace brevanto::inputbus
