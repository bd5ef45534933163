/*
 * Fills a tab with a single dimmed, wrapping label that is centred vertically and has no model
 * behind it.
 */
#include "app/settings/gtk/PlaceholderPageView.h"

#include <string>

namespace brevanto::settings {
namespace {

class PlaceholderPageView final : public SettingsPageView {
 public:
  explicit PlaceholderPageView(std::string_view text) {
    const std::string line(text);
    label_ = gtk_label_new(line.c_str());
    // The view keeps its own reference, so label_ stays valid until the destructor, whatever the
    // container does.
    g_object_ref_sink(label_);
    gtk_label_set_wrap(GTK_LABEL(label_), TRUE);
    gtk_widget_add_css_class(label_, "dim-label");
    gtk_widget_set_valign(label_, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(label_, TRUE);
  }
  ~PlaceholderPageView() override { g_object_unref(label_); }
  PlaceholderPageView(const PlaceholderPageView&) = delete;
  PlaceholderPageView& operator=(const PlaceholderPageView&) = delete;

  GtkWidget* widget() override { return label_; }

 private:
  GtkWidget* label_;
};

}  // namespace

// The tab is ignored: each gets the same line. The view points at a string literal, so it stays
// valid for the whole run.
std::string_view placeholderText(SettingsTab) {
  // A page still on its way into the window.
  return "此页暂不可用。";
}

std::unique_ptr<SettingsPageView> makePlaceholderView(std::string_view text) {
  return std::make_unique<PlaceholderPageView>(text);
}

}  // namespace brevanto::settings
