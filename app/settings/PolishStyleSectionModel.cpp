/*
 * Mirrors the link's style list and selection for the page. A change goes to the link first and is
 * followed by reload, which fetches both again and notifies, so the copy is not patched by hand.
 * The sheet state, isAddingStyle_ and editing_, lives only here.
 */
#include "app/settings/PolishStyleSectionModel.h"

#include "core/llm/CharacterText.h"

namespace brevanto::settings {

PolishStyleSectionModel::PolishStyleSectionModel(InputLink& link) : link_(link) {}

void PolishStyleSectionModel::reload() {
  InputLink::StyleList list = link_.styles();
  styles_ = std::move(list.styles);
  selectedID_ = std::move(list.selectedID);
  changed();
}

std::optional<PolishStyle> PolishStyleSectionModel::selected() const {
  // Searched by id on each call, so a selectedID_ that matches no listed style gives nothing.
  for (const PolishStyle& style : styles_) {
    if (style.id == selectedID_) return style;
  }
  return std::nullopt;
}

void PolishStyleSectionModel::select(const std::optional<std::string>& id) {
  if (!id || *id == selectedID_) return;
  // The engine hands the newly selected style to its polish coordinator.
  link_.selectStyle(*id);
  reload();
}

void PolishStyleSectionModel::addStyle() {
  newStyleName_.clear();
  isAddingStyle_ = true;
  changed();
}

void PolishStyleSectionModel::createStyle() {
  isAddingStyle_ = false;
  const std::string name(chartext::trimmed(newStyleName_));
  if (name.empty()) {
    changed();
    return;
  }
  PolishStyle added = link_.addStyle(name);
  reload();
  // Set after reload, so the new style is already in the list when the second notification opens
  // the editor.
  editing_ = std::move(added);
  changed();
}

void PolishStyleSectionModel::cancelAdding() {
  isAddingStyle_ = false;
  changed();
}

void PolishStyleSectionModel::editSelected() {
  // Holds a copy, which later reloads do not touch; without a selection it is empty and no editor
  // opens.
  editing_ = selected();
  changed();
}

void PolishStyleSectionModel::editorClosed() {
  editing_.reset();
  changed();
}

void PolishStyleSectionModel::saveEdited(const PolishStyle& style) {
  link_.updateStyle(style);
  reload();
}

std::optional<PolishStyle> PolishStyleSectionModel::restoreBuiltIn(std::string_view id) {
  std::optional<PolishStyle> restored = link_.resetStyle(id);
  reload();
  return restored;
}

void PolishStyleSectionModel::deleteSelected() {
  const std::optional<PolishStyle> style = selected();
  if (!style) return;
  link_.deleteStyle(style->id);
  reload();
}

}  // namespace brevanto::settings
