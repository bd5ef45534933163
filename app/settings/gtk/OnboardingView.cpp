/*
 * Shows the steps for adding the input method in a modal window, with a footer for opening the
 * system settings and for finishing. The state that must outlive presentOnboarding(), namely the
 * model, the button functions and the `closed` callback, sits in one heap object attached to the
 * window. When GTK drops the window, it runs forgetOnboardingDialog(), which reports the closing
 * and frees that object.
 */
#include "app/settings/gtk/OnboardingView.h"

#include <adwaita.h>

#include <memory>
#include <string>

#include "app/settings/OnboardingModel.h"
#include "app/settings/gtk/PageControls.h"
#include "app/settings/gtk/PageWidgets.h"

namespace brevanto::settings {
namespace {

// Lives as long as its dialog.
struct OnboardingDialog {
  OnboardingModel model;
  // Holds the functions the two footer buttons run, so it has to last as long as the buttons can
  // be pressed.
  Callbacks callbacks;
  // May be empty; it is checked before the call.
  std::function<void()> closed;
};

// Called by GObject when the window's data is released, whichever way the window was closed.
// `closed` runs before the delete because it is stored in the object being deleted.
void forgetOnboardingDialog(gpointer dialog) {
  auto* held = static_cast<OnboardingDialog*>(dialog);
  if (held->closed) held->closed();
  delete held;
}

GtkWidget* stepRow(const OnboardingModel::Step& step) {
  GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_set_valign(line, GTK_ALIGN_START);
  gtk_widget_set_margin_top(line, 2);
  gtk_widget_set_margin_bottom(line, 2);
  GtkWidget* icon = widgets::decorativeImage(step.iconName.c_str());
  // A fixed width for the icon makes the texts of the steps start at the same position, even if
  // the icons differ in width.
  gtk_widget_set_size_request(icon, 20, -1);
  gtk_widget_set_valign(icon, GTK_ALIGN_START);
  gtk_widget_add_css_class(icon, "accent");
  gtk_box_append(GTK_BOX(line), icon);
  GtkWidget* texts = column(2);
  GtkWidget* title = textLabel(step.firstLine(), TextRole::body);
  gtk_widget_add_css_class(title, "heading");
  gtk_box_append(GTK_BOX(texts), title);
  gtk_box_append(GTK_BOX(texts), textLabel(step.detail, TextRole::caption));
  gtk_widget_set_hexpand(texts, TRUE);
  gtk_box_append(GTK_BOX(line), texts);
  return line;
}

}  // namespace

void presentOnboarding(GtkWindow* parent, SettingsContext& context, std::function<void()> closed) {
  // Owned by this function only until g_object_set_data_full() hands it to the window. A return
  // added between the two would leak it.
  auto* held = new OnboardingDialog{OnboardingModel(context), {}, std::move(closed)};
  GtkWidget* dialog = adw_window_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "把 Brevanto 添加为系统输入法");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 440, 400);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  g_object_set_data_full(G_OBJECT(dialog), "brevanto-onboarding", held, forgetOnboardingDialog);

  GtkWidget* content = column(0);
  GtkWidget* page = adw_preferences_page_new();
  // The page takes the spare height and scrolls its own content, so the separator and footer below
  // it stay in view in a window that can't be resized.
  gtk_widget_set_vexpand(page, TRUE);
  GtkWidget* intro = adw_preferences_group_new();
  GtkWidget* heading = textLabel(OnboardingModel::heading, TextRole::body);
  gtk_widget_add_css_class(heading, "title-3");
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(intro), heading);
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(intro), textLabel(OnboardingModel::subtitle, TextRole::callout));
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(intro));
  GtkWidget* steps = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(steps), "步骤");
  GtkWidget* list = column(8);
  // Read once and used for both the steps and the footer button, so the two agree with each other.
  const InputSourceSettings settings = held->model.settings();
  for (const OnboardingModel::Step& step : OnboardingModel::steps(settings)) {
    gtk_box_append(GTK_BOX(list), stepRow(step));
  }
  adw_preferences_group_add(ADW_PREFERENCES_GROUP(steps), list);
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(steps));
  gtk_box_append(GTK_BOX(content), page);
  gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));

  GtkWidget* footer = row(8);
  gtk_widget_set_margin_start(footer, 20);
  gtk_widget_set_margin_end(footer, 20);
  gtk_widget_set_margin_top(footer, 12);
  gtk_widget_set_margin_bottom(footer, 12);
  GtkWidget* done = pushButton(held->callbacks, "完成", [dialog] { gtk_window_close(GTK_WINDOW(dialog)); });
  // Without a title there is no settings button, and the footer holds just the spacer and the
  // finishing button.
  if (const std::optional<std::string> title = OnboardingModel::settingsButton(settings)) {
    // The lambda keeps plain pointers. They hold because the window owns both `held` and the
    // button `done`.
    GtkWidget* openSettings = pushButton(held->callbacks, *title, [held, done] {
      held->model.openInputSourceSettings();
      // Return still means 完成 after the settings were opened.
      gtk_widget_grab_focus(done);
    });
    gtk_widget_set_focus_on_click(openSettings, FALSE);
    gtk_box_append(GTK_BOX(footer), openSettings);
  }
  gtk_box_append(GTK_BOX(footer), spacer());
  gtk_box_append(GTK_BOX(footer), done);
  gtk_box_append(GTK_BOX(content), footer);
  adw_window_set_content(ADW_WINDOW(dialog), content);
  // Makes Return press `done`. This and the focus call below come after the content is set, when
  // the button is part of the window.
  gtk_window_set_default_widget(GTK_WINDOW(dialog), done);
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_widget_grab_focus(done);
}

}  // namespace brevanto::settings
