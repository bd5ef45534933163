/*
 * Renders the installer model as a fixed-width window: content blocks become widgets in body_, and
 * the model's buttons go to footer_. Button presses are passed to model_.press, and the model
 * reports back through onChange, which leads to update. That either rebuilds both areas, when the
 * phase kind or developer mode differs from what is shown, or just moves the progress bar. The
 * shown state is recorded in rebuild, so the two functions depend on each other.
 */
#include "app/settings/gtk/InstallerWindow.h"

#include <string>

namespace brevanto::settings {
namespace {

using Block = InstallerBlock;

constexpr int kIconSize = 56;
// Used on the start, end and bottom edges of the frame, so the content gets the window width less
// 48. The top has no margin because the header bar sits there.
constexpr int kPadding = 24;
constexpr int kBulletIconWidth = 18;

GtkWidget* styledText(const Block& block) {
  switch (block.style) {
    case Block::Style::callout: return textLabel(block.text, TextRole::body);
    case Block::Style::calloutBold: {
      GtkWidget* label = textLabel(block.text, TextRole::body);
      gtk_widget_add_css_class(label, "heading");
      return label;
    }
    case Block::Style::calloutSecondary: return textLabel(block.text, TextRole::callout);
    case Block::Style::selectableCallout: {
      GtkWidget* label = textLabel(block.text, TextRole::body);
      gtk_label_set_selectable(GTK_LABEL(label), TRUE);
      return label;
    }
  }
  // Reached for a style value outside the cases above, so the caller still gets a label.
  return textLabel(block.text, TextRole::body);
}

GtkWidget* headline(const Block& block) {
  GtkWidget* line = row(6);
  GtkWidget* label = textLabel(block.text, TextRole::headline);
  // An empty icon name leaves the image out, so the text starts at the edge.
  if (!block.iconName.empty()) gtk_box_append(GTK_BOX(line), gtk_image_new_from_icon_name(block.iconName.c_str()));
  gtk_box_append(GTK_BOX(line), label);
  const char* tone = block.tone == Block::Tone::green ? "success" : block.tone == Block::Tone::red ? "error" : nullptr;
  if (tone != nullptr) {
    // Walks the children so that the icon and the label take the same colour; other tones leave
    // tone null and keep the default look.
    for (GtkWidget* part = gtk_widget_get_first_child(line); part != nullptr; part = gtk_widget_get_next_sibling(part)) {
      gtk_widget_add_css_class(part, tone);
    }
  }
  return line;
}

GtkWidget* bullet(const Block& block) {
  GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* icon = gtk_image_new_from_icon_name(block.iconName.c_str());
  // A fixed icon width lines up the text of successive bullets even when their icons differ.
  gtk_widget_set_size_request(icon, kBulletIconWidth, -1);
  // Keeps the icon at the top when the text wraps over several lines.
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_widget_add_css_class(icon, "accent");
  gtk_box_append(GTK_BOX(line), icon);
  GtkWidget* text = textLabel(block.text, TextRole::body);
  gtk_widget_set_hexpand(text, TRUE);
  gtk_box_append(GTK_BOX(line), text);
  return line;
}

GtkWidget* header() {
  GtkWidget* line = row(12);
  GtkWidget* icon = gtk_image_new_from_icon_name("input-keyboard-symbolic");
  gtk_image_set_pixel_size(GTK_IMAGE(icon), kIconSize);
  gtk_box_append(GTK_BOX(line), icon);
  GtkWidget* texts = column(4);
  GtkWidget* title = textLabel(InstallerWindowModel::title, TextRole::body);
  gtk_widget_add_css_class(title, "title-2");
  gtk_box_append(GTK_BOX(texts), title);
  gtk_box_append(GTK_BOX(texts), textLabel(InstallerWindowModel::subtitle, TextRole::callout));
  gtk_box_append(GTK_BOX(line), texts);
  return line;
}

}  // namespace

InstallerWindow::InstallerWindow(GtkApplication* application, SettingsContext& context,
                                 InstallerOperations operations)
    : context_(context), model_(context, std::move(operations)) {
  window_ = GTK_WINDOW(adw_application_window_new(application));
  // Holds a reference of its own, so window_ remains a valid object for the destructor even after
  // the user has closed the window.
  g_object_ref_sink(window_);
  const std::string title(InstallerWindowModel::title);
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, InstallerWindowModel::width, -1);
  gtk_window_set_resizable(window_, FALSE);

  GtkWidget* content = column(0);
  GtkWidget* bar = adw_header_bar_new();
  // The title is in the content below.
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  adw_header_bar_set_decoration_layout(ADW_HEADER_BAR(bar), ":close");
  gtk_widget_add_css_class(bar, "flat");
  gtk_box_append(GTK_BOX(content), bar);
  GtkWidget* frame = column(16);
  // The padded whole is the window's width.
  gtk_widget_set_size_request(frame, InstallerWindowModel::width - 2 * kPadding, -1);
  for (const auto margin : {gtk_widget_set_margin_start, gtk_widget_set_margin_end, gtk_widget_set_margin_bottom}) {
    margin(frame, kPadding);
  }
  gtk_box_append(GTK_BOX(frame), header());
  gtk_box_append(GTK_BOX(frame), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
  body_ = column(14);
  gtk_box_append(GTK_BOX(frame), body_);
  footer_ = row(8);
  gtk_box_append(GTK_BOX(frame), footer_);
  gtk_box_append(GTK_BOX(content), frame);
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), content);

  // Set once body_ and footer_ exist, since update fills them. The direct call below draws the
  // current phase without waiting for a change.
  model_.onChange = [this] { update(); };
  model_.onQuit = [this] { gtk_window_close(window_); };
  update();
}

InstallerWindow::~InstallerWindow() {
  // Both callbacks use window_, so they are detached before it is destroyed.
  model_.onChange = nullptr;
  model_.onQuit = nullptr;
  gtk_window_destroy(window_);
  g_object_unref(window_);
}

void InstallerWindow::present() { gtk_window_present(window_); }

// Within one phase kind and developer setting, just the progress fraction is refreshed: a step
// from 0.25 to 0.5 moves the existing bar and leaves the other widgets in place. New text or
// buttons are drawn when the kind or the developer setting changes.
void InstallerWindow::update() {
  const InstallerPhase::Kind kind = model_.phase().kind;
  const bool developer = context_.developerMode.isOn();
  if (!built_ || kind != shownKind_ || developer != shownDeveloper_) {
    rebuild();
    return;
  }
  for (const Block& block : model_.content()) {
    if (block.kind == Block::Kind::progress && progress_ != nullptr) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), block.fraction);
    }
  }
}

void InstallerWindow::rebuild() {
  built_ = true;
  shownKind_ = model_.phase().kind;
  shownDeveloper_ = context_.developerMode.isOn();
  // The bar is about to be removed with the body, so the pointer is dropped first; blockWidget
  // sets it again if the new content has a progress block.
  progress_ = nullptr;
  removeChildren(body_);
  removeChildren(footer_);
  GtkWidget* into = body_;
  // In this phase the blocks stand side by side in a centred row instead of being stacked in the
  // body.
  if (shownKind_ == InstallerPhase::Kind::installing) {
    into = row(10);
    gtk_widget_set_halign(into, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(body_), into);
  }
  for (const Block& block : model_.content()) gtk_box_append(GTK_BOX(into), blockWidget(block));
  const std::vector<InstallerButton> buttons = model_.buttons();
  // Drops the old default button. This comes after the body is filled, so a default set by a
  // buttons block there is cleared too, and the footer row has the last word.
  gtk_window_set_default_widget(window_, nullptr);
  // Hidden when empty, so the frame reserves no spacing for it.
  gtk_widget_set_visible(footer_, !buttons.empty());
  if (!buttons.empty()) gtk_box_append(GTK_BOX(footer_), buttonRow(buttons, true));
  // The window takes the new content's height (a window that cannot be
  // resized keeps its first size otherwise).
  int natural = 0;
  // Asks for the natural height at the fixed width, because wrapped text needs a different height
  // at each width.
  gtk_widget_measure(gtk_window_get_child(window_), GTK_ORIENTATION_VERTICAL, InstallerWindowModel::width, nullptr,
                     &natural, nullptr, nullptr);
  gtk_window_set_default_size(window_, InstallerWindowModel::width, natural);
}

GtkWidget* InstallerWindow::blockWidget(const Block& block) {
  switch (block.kind) {
    case Block::Kind::text: {
      GtkWidget* label = styledText(block);
      gtk_widget_set_margin_start(label, block.indent);
      return label;
    }
    case Block::Kind::headline: return headline(block);
    case Block::Kind::bullet: return bullet(block);
    case Block::Kind::progress:
      // Remembered so that update can move the bar without a rebuild.
      progress_ = gtk_progress_bar_new();
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), block.fraction);
      return progress_;
    case Block::Kind::spinner: {
      GtkWidget* line = row(10);
      GtkWidget* spinner = gtk_spinner_new();
      // A GTK spinner stands still until it is started.
      gtk_spinner_start(GTK_SPINNER(spinner));
      gtk_box_append(GTK_BOX(line), spinner);
      gtk_box_append(GTK_BOX(line), textLabel(block.text, TextRole::body));
      return line;
    }
    case Block::Kind::raw: return textLabel(block.text, TextRole::raw);
    case Block::Kind::buttons: {
      GtkWidget* line = buttonRow(block.buttons, false);
      gtk_widget_set_margin_start(line, block.indent);
      return line;
    }
  }
  return textLabel(block.text, TextRole::body);
}

// Serves both the footer and button blocks inside the body; the spacer is added for the footer
// alone.
GtkWidget* InstallerWindow::buttonRow(const std::vector<InstallerButton>& buttons, bool footer) {
  GtkWidget* line = row(8);
  gtk_widget_set_hexpand(line, TRUE);
  bool spaced = false;
  for (const InstallerButton& button : buttons) {
    // One spacer goes in before the first trailing button and pushes the rest to the far edge.
    // With trailing flags false, true, true the row becomes button, spacer, button, button.
    if (footer && button.trailing && !spaced) {
      gtk_box_append(GTK_BOX(line), spacer());
      spaced = true;
    }
    // Copied so that the callback does not refer to the button list, which is local to rebuild for
    // the footer and gone by the time of a press.
    const InstallerAction action = button.action;
    GtkWidget* widget = pushButton(callbacks_, button.title, [this, action] { model_.press(action); }, button.prominent);
    gtk_box_append(GTK_BOX(line), widget);
    if (button.isDefault) {
      gtk_window_set_default_widget(window_, widget);
      gtk_widget_grab_focus(widget);
    }
  }
  return line;
}

}  // namespace brevanto::settings
