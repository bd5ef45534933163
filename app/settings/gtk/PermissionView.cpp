/*
 * Shows how far accessibility and input-method setup has come, and lets the user request access,
 * check again or rerun the onboarding. The constructor builds both groups and the footer once;
 * after that render() copies the model's state into the kept widgets and hides what does not
 * apply. Button clicks go to the model, and its onChange, like a change of developer mode, leads
 * back to render(). Callbacks that may outlive the view hold a weak pointer to alive_ and do
 * nothing once it has expired.
 */
#include "app/settings/gtk/PermissionView.h"

#include <adwaita.h>

#include "app/settings/PermissionPageModel.h"
#include "app/settings/gtk/OnboardingView.h"
#include "app/settings/gtk/PageControls.h"
#include "app/settings/gtk/VersionStampView.h"

namespace brevanto::settings {
namespace {

class PermissionView final : public SettingsPageView {
 public:
  explicit PermissionView(SettingsContext& context) : context_(context), model_(context), stamp_(context) {
    root_ = column(0);
    // Turns the floating reference into one the view owns, so root_ stays valid even if its
    // container lets go of it first; the destructor gives it back.
    g_object_ref_sink(root_);
    GtkWidget* page = adw_preferences_page_new();
    // The page takes all spare height, which keeps the separator and footer at the bottom.
    gtk_widget_set_vexpand(page, TRUE);
    // Tighter than the default spacing: 重新运行安装向导 shows whole above the footer.
    gtk_widget_add_css_class(page, "compact");
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), accessibilitySection());
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), inputMethodSection());
    gtk_box_append(GTK_BOX(root_), page);
    gtk_box_append(GTK_BOX(root_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    GtkWidget* footer = row(0);
    gtk_widget_set_valign(stamp_.widget(), GTK_ALIGN_START);
    // At least 34 high; with the margins of 10 above and below, the footer takes up 54 or more.
    gtk_widget_set_size_request(footer, -1, 34);
    gtk_widget_set_margin_start(footer, 20);
    gtk_widget_set_margin_end(footer, 20);
    gtk_widget_set_margin_top(footer, 10);
    gtk_widget_set_margin_bottom(footer, 10);
    gtk_box_append(GTK_BOX(footer), stamp_.widget());
    gtk_box_append(GTK_BOX(footer), spacer());
    gtk_box_append(GTK_BOX(root_), footer);
    model_.onChange = [this] { render(); };
    // The destructor does not remove this observer, so it may still be called after the view is
    // gone. The weak pointer is tested before anything of the view is touched.
    context.developerMode.observe([alive = std::weak_ptr<bool>(alive_), this](const bool&) {
      if (!alive.expired()) render();
    });
    // Writes to the labels of both sections, so it has to come after they are built.
    render();
  }
  ~PermissionView() override {
    // model_ is destroyed only after this body has run, so its callback is cut off before the
    // widgets that render() writes to are released.
    model_.onChange = nullptr;
    g_object_unref(root_);
  }
  PermissionView(const PermissionView&) = delete;
  PermissionView& operator=(const PermissionView&) = delete;

  GtkWidget* widget() override { return root_; }
  void appeared() override { model_.appeared(); }
  void becameActive() override { model_.becameActive(); }

 private:
  AdwPreferencesGroup* accessibilitySection() {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "辅助功能");
    GtkWidget* box = column(8);
    accessState_ = setupStateLabel();
    accessText_ = textLabel("", TextRole::callout);
    trustedRecheck_ = pushButton(callbacks_, "重新检查", [this] { model_.recheck(); });
    // Groups the request button, a second recheck button and the hint, so that render() can swap
    // them as one for trustedRecheck_.
    requestRow_ = column(6);
    GtkWidget* buttons = row(8);
    gtk_box_append(GTK_BOX(buttons), pushButton(callbacks_, "去系统设置授权", [this] { model_.request(); }, true));
    gtk_box_append(GTK_BOX(buttons), pushButton(callbacks_, "重新检查", [this] { model_.recheck(); }));
    gtk_box_append(GTK_BOX(buttons), spacer());
    gtk_box_append(GTK_BOX(requestRow_), buttons);
    gtk_box_append(GTK_BOX(requestRow_), textLabel(PermissionPageModel::requestHint(), TextRole::caption));
    for (GtkWidget* part : {accessState_, accessText_, trustedRecheck_, requestRow_}) {
      gtk_box_append(GTK_BOX(box), part);
    }
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), box);
    return ADW_PREFERENCES_GROUP(group);
  }

  AdwPreferencesGroup* inputMethodSection() {
    GtkWidget* group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), "输入法");
    GtkWidget* box = column(8);
    checking_ = textLabel(PermissionPageModel::checkingText, TextRole::callout);
    installState_ = setupStateLabel();
    installText_ = textLabel("", TextRole::callout);
    GtkWidget* onboarding = pushButton(callbacks_, "重新运行安装向导", [this] { showOnboarding(); });
    verifyLine_ = textLabel("", TextRole::raw);
    for (GtkWidget* part : {checking_, installState_, installText_, onboarding, verifyLine_}) {
      gtk_box_append(GTK_BOX(box), part);
    }
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), box);
    return ADW_PREFERENCES_GROUP(group);
  }

  // The model hears of the opening before the dialog is presented, and of the closing through the
  // callback, unless the view has gone by then.
  void showOnboarding() {
    model_.showOnboarding();
    GtkWindow* parent = GTK_WINDOW(gtk_widget_get_root(root_));
    presentOnboarding(parent, context_, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) model_.onboardingClosed();
    });
  }

  void render() {
    const SetupState access = model_.accessibilityState();
    showSetupState(accessState_, access);
    setText(accessText_, access.explanation);
    // The two conditions are opposites, so one recheck button is offered at a time: the lone one
    // or the one in requestRow_.
    gtk_widget_set_visible(trustedRecheck_, !model_.showsRequestButton());
    gtk_widget_set_visible(requestRow_, model_.showsRequestButton());

    // No value means there is no install result to show: checking_ is visible and the state and
    // its text are hidden. With a value it is the other way round.
    const std::optional<SetupState> install = model_.installState();
    gtk_widget_set_visible(checking_, !install.has_value());
    gtk_widget_set_visible(installState_, install.has_value());
    gtk_widget_set_visible(installText_, install.has_value());
    if (install) {
      showSetupState(installState_, *install);
      setText(installText_, install->explanation);
    }
    const std::optional<std::string> verify = model_.verifyLine();
    gtk_widget_set_visible(verifyLine_, verify.has_value());
    setText(verifyLine_, verify.value_or(""));
  }

  SettingsContext& context_;
  PermissionPageModel model_;
  VersionStampView stamp_;
  Callbacks callbacks_;
  // Declared after model_ and therefore destroyed before it, so the weak pointers expire while the
  // model still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GtkWidget* root_ = nullptr;
  GtkWidget* accessState_ = nullptr;
  GtkWidget* accessText_ = nullptr;
  GtkWidget* trustedRecheck_ = nullptr;
  GtkWidget* requestRow_ = nullptr;
  GtkWidget* checking_ = nullptr;
  GtkWidget* installState_ = nullptr;
  GtkWidget* installText_ = nullptr;
  GtkWidget* verifyLine_ = nullptr;
};

}  // namespace

std::unique_ptr<SettingsPageView> makePermissionView(SettingsContext& context) {
  return std::make_unique<PermissionView>(context);
}

}  // namespace brevanto::settings
