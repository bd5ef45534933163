#pragma once

// The input page's polish styles: the list and the selected style (the one
// the polish row and the selection rewrite use, whether or not automatic
// polish is on), adding a style from the selected one, deleting the
// selected one, and the editor's save and restore. The page keeps a copy of
// the styles and refreshes it when it appears and after each change it
// makes; every change reaches the polish coordinator through the engine.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/InputLink.h"
#include "core/llm/PolishStyle.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {

class PolishStyleSectionModel {
 public:
  static constexpr std::string_view heading = "润色风格";
  static constexpr std::string_view addButton = "新增风格…";
  static constexpr std::string_view editButton = "编辑…";
  static constexpr std::string_view deleteButton = "删除";
  static constexpr std::string_view caption = wording::polishStyleCaption.onLinux;
  static constexpr std::string_view addAlertTitle = "新增风格";
  static constexpr std::string_view addAlertField = "名称";
  static constexpr std::string_view addAlertCreate = "创建";
  static constexpr std::string_view addAlertCancel = "取消";
  static constexpr std::string_view addAlertMessage =
      "新风格会以当前风格为模板，创建后直接进入编辑。";

  explicit PolishStyleSectionModel(InputLink& link);

  void reload();

  const std::vector<PolishStyle>& styles() const noexcept { return styles_; }
  const std::string& selectedID() const noexcept { return selectedID_; }
  std::optional<PolishStyle> selected() const;
  bool editEnabled() const { return selected().has_value(); }
  bool showsDelete() const { return selected().has_value() && styles_.size() >= 2; }

  // The list's selection was written: nothing for none or the same style.
  void select(const std::optional<std::string>& id);

  // The name alert.
  bool isAddingStyle() const noexcept { return isAddingStyle_; }
  const std::string& newStyleName() const noexcept { return newStyleName_; }
  void addStyle();
  void setNewStyleName(std::string name) { newStyleName_ = std::move(name); }
  // "创建": a style named after the trimmed name (none for a blank one),
  // then the editor opens on it.
  void createStyle();
  void cancelAdding();

  // The editor sheet, open while this holds a style.
  const std::optional<PolishStyle>& editing() const noexcept { return editing_; }
  void editSelected();
  void editorClosed();
  // The editor's two actions.
  void saveEdited(const PolishStyle& style);
  std::optional<PolishStyle> restoreBuiltIn(std::string_view id);

  void deleteSelected();

  std::function<void()> onChange;

 private:
  void changed() const {
    if (onChange) onChange();
  }

  InputLink& link_;
  std::vector<PolishStyle> styles_;
  std::string selectedID_;
  std::optional<PolishStyle> editing_;
  bool isAddingStyle_ = false;
  std::string newStyleName_;
};

}  // namespace brevanto::settings
