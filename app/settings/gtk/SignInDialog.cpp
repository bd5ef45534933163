#include "app/settings/gtk/SignInDialog.h"

#include <adwaita.h>

#include <memory>
#include <string>

#include "app/settings/SignInSheetModel.h"
#include "app/settings/gtk/PageControls.h"

namespace brevanto::settings {
namespace {

// A text that wraps inside the sheet's width instead of widening the sheet
// to its one-line length.
GtkWidget* sheetText(std::string_view text, TextRole role) {
  GtkWidget* label = textLabel(text, role);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
  gtk_widget_set_hexpand(label, TRUE);
  return label;
}

struct SignInDialog {
  explicit SignInDialog(AccountLink& link) : model(link) {}
  SignInSheetModel model;
  Callbacks callbacks;
  std::function<void()> closed;
  GtkWidget* window = nullptr;
  GtkWidget* emailStage = nullptr;
  GtkWidget* codeStage = nullptr;
  GtkWidget* emailField = nullptr;
  GtkWidget* codeField = nullptr;
  GtkWidget* codeSent = nullptr;
  GtkWidget* problem = nullptr;
  GtkWidget* spinner = nullptr;
  GtkWidget* primary = nullptr;
  bool rendering = false;

  void render() {
    rendering = true;
    const bool codeStageShown = model.stage() == SignInSheetModel::Stage::code;
    gtk_widget_set_visible(emailStage, !codeStageShown);
    gtk_widget_set_visible(codeStage, codeStageShown);
    setText(codeSent, model.codeSentText());
    if (model.code().empty() && gtk_editable_get_text(GTK_EDITABLE(codeField))[0] != '\0') {
      gtk_editable_set_text(GTK_EDITABLE(codeField), "");
    }
    gtk_widget_set_visible(problem, model.problem().has_value());
    setText(problem, model.problem().value_or(""));
    gtk_widget_set_visible(spinner, model.busy());
    gtk_spinner_set_spinning(GTK_SPINNER(spinner), model.busy());
    setButtonTitle(primary, model.primaryTitle());
    gtk_widget_set_sensitive(primary, model.primaryEnabled());
    rendering = false;
  }
};

void forgetSignInDialog(gpointer data) {
  auto* dialog = static_cast<SignInDialog*>(data);
  dialog->model.onChange = nullptr;
  if (dialog->closed) dialog->closed();
  delete dialog;
}

GtkWidget* field(SignInDialog& dialog, const char* placeholder, std::function<void(std::string)> typed) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), placeholder);
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, placeholder, -1);
  gtk_widget_set_size_request(entry, 320, -1);
  dialog.callbacks.connect(entry, "changed", [&dialog, entry, typed = std::move(typed)] {
    if (!dialog.rendering) typed(gtk_editable_get_text(GTK_EDITABLE(entry)));
  });
  dialog.callbacks.connect(entry, "activate", [&dialog] { dialog.model.submitField(); });
  return entry;
}

}  // namespace

void presentSignIn(GtkWindow* parent, AccountLink& link, std::function<void()> signedIn,
                   std::function<void()> closed) {
  auto* dialog = new SignInDialog(link);
  dialog->closed = std::move(closed);
  GtkWidget* window = adw_window_new();
  dialog->window = window;
  gtk_window_set_title(GTK_WINDOW(window), std::string(SignInSheetModel::title).c_str());
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g_object_set_data_full(G_OBJECT(window), "brevanto-sign-in", dialog, forgetSignInDialog);
  dialog->model.onSignedIn = std::move(signedIn);
  dialog->model.dismiss = [window] { gtk_window_close(GTK_WINDOW(window)); };

  GtkWidget* content = column(12);
  gtk_widget_set_margin_start(content, 20);
  gtk_widget_set_margin_end(content, 20);
  gtk_widget_set_margin_top(content, 20);
  gtk_widget_set_margin_bottom(content, 20);
  gtk_widget_set_size_request(content, SignInSheetModel::minimumWidth, -1);
  GtkWidget* title = sheetText(SignInSheetModel::title, TextRole::body);
  gtk_widget_add_css_class(title, "title-3");
  gtk_box_append(GTK_BOX(content), title);

  dialog->emailStage = column(8);
  gtk_box_append(GTK_BOX(dialog->emailStage), sheetText(SignInSheetModel::explanation, TextRole::caption));
  dialog->emailField = field(*dialog, "邮箱", [dialog](std::string typed) { dialog->model.setEmail(std::move(typed)); });
  gtk_box_append(GTK_BOX(dialog->emailStage), dialog->emailField);
  gtk_box_append(GTK_BOX(content), dialog->emailStage);

  dialog->codeStage = column(8);
  dialog->codeSent = sheetText("", TextRole::caption);
  gtk_box_append(GTK_BOX(dialog->codeStage), dialog->codeSent);
  dialog->codeField = field(*dialog, "六位验证码", [dialog](std::string typed) { dialog->model.setCode(std::move(typed)); });
  gtk_widget_add_css_class(dialog->codeField, "monospace");
  gtk_widget_add_css_class(dialog->codeField, "title-2");
  gtk_box_append(GTK_BOX(dialog->codeStage), dialog->codeField);
  GtkWidget* change = gtk_button_new_with_label("换个邮箱");
  gtk_widget_add_css_class(change, "link");
  gtk_widget_set_halign(change, GTK_ALIGN_START);
  dialog->callbacks.connect(change, "clicked", [dialog] { dialog->model.changeEmail(); });
  gtk_box_append(GTK_BOX(dialog->codeStage), change);
  gtk_box_append(GTK_BOX(content), dialog->codeStage);

  dialog->problem = sheetText("", TextRole::body);
  gtk_widget_add_css_class(dialog->problem, "error");
  gtk_box_append(GTK_BOX(content), dialog->problem);

  GtkWidget* controls = row(8);
  dialog->spinner = gtk_spinner_new();
  gtk_box_append(GTK_BOX(controls), dialog->spinner);
  gtk_box_append(GTK_BOX(controls), spacer());
  gtk_box_append(GTK_BOX(controls), pushButton(dialog->callbacks, "取消", [dialog] { dialog->model.cancel(); }));
  dialog->primary = pushButton(dialog->callbacks, "发送验证码", [dialog] { dialog->model.primary(); }, true);
  gtk_box_append(GTK_BOX(controls), dialog->primary);
  gtk_box_append(GTK_BOX(content), controls);
  adw_window_set_content(ADW_WINDOW(window), content);
  gtk_window_set_default_widget(GTK_WINDOW(window), dialog->primary);

  dialog->model.onChange = [dialog] { dialog->render(); };
  dialog->render();
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(dialog->emailField);
}

}  // namespace brevanto::settings
