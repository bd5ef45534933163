/*
 * Builds the account tab once, with the signed-out and signed-in groups in the same page, and lets
 * the model decide which are shown. A press or a switch goes to AccountPageModel; the model
 * answers through onChange, and render then reads the state again and writes it into the widgets.
 * The device rows are not fixed like the rest: they are thrown away and made anew at each render,
 * together with their handlers. The sign-in dialog may outlast the tab, so its callbacks look at a
 * shared flag before they touch the model.
 */
#include "app/settings/gtk/AccountView.h"

#include <adwaita.h>

#include "app/settings/AccountPageModel.h"
#include "app/settings/gtk/PageControls.h"
#include "app/settings/gtk/SignInDialog.h"
#include "platform/LinuxWording.h"
#include "app/settings/gtk/PageWidgets.h"

namespace brevanto::settings {
namespace {

constexpr const char* kSignedOutNote = "不用先注册：填上邮箱和发到邮箱的验证码，第一次登录就会开好账号。";
// Sets signing out, which clears the credential on this computer, apart from "移除" in the device
// list, which goes through revoke. A change to either action has to change this text too.
constexpr const char* kSignOutNote =
    "退出登录只清掉这台电脑上的登录凭证，润色风格和词库都不动。要把这台电脑从账号里拿掉，用下面列表里的「移除」。";
constexpr const char* kCloudNote =
    "同步的只有个人词库和纠错记录，学习记录里的文字片段和来源 app 不上传。删除云端词库不会动本机那一份。";
constexpr std::string_view kHotkeyNote = wording::selectionHotKeyNote.onLinux;

// A null title leaves the group without a heading, as the notice at the top wants. The page owns
// the new group; the returned pointer is borrowed.
AdwPreferencesGroup* group(GtkWidget* page, const char* title) {
  GtkWidget* section = adw_preferences_group_new();
  if (title != nullptr) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(section), title);
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(section));
  return ADW_PREFERENCES_GROUP(section);
}

// Holds one reference to the page itself. The other widget pointers are borrowed from the page's
// tree, so they are good for as long as the page is.
class AccountView final : public SettingsPageView {
 public:
  explicit AccountView(SettingsContext& context) : model_(context) {
    page_ = adw_preferences_page_new();
    // A new widget comes with a floating reference. Sinking it makes this view an owner, so the
    // page stays until the destructor even if its parent drops it.
    g_object_ref_sink(page_);

    notice_ = group(page_, nullptr);
    GtkWidget* noticeBox = column(4);
    GtkWidget* noticeLine = row(6);
    GtkWidget* warning = widgets::decorativeImage("dialog-warning-symbolic");
    gtk_widget_add_css_class(warning, "warning");
    gtk_box_append(GTK_BOX(noticeLine), warning);
    noticeText_ = textLabel("", TextRole::body);
    gtk_widget_set_hexpand(noticeText_, TRUE);
    gtk_box_append(GTK_BOX(noticeLine), noticeText_);
    gtk_box_append(GTK_BOX(noticeBox), noticeLine);
    noticeDeveloper_ = textLabel("", TextRole::caption);
    gtk_box_append(GTK_BOX(noticeBox), noticeDeveloper_);
    adw_preferences_group_add(notice_, noticeBox);

    signedOut_ = group(page_, "账号");
    GtkWidget* outBox = column(8);
    gtk_box_append(GTK_BOX(outBox), textLabel("还没有登录。", TextRole::body));
    gtk_box_append(GTK_BOX(outBox), pushButton(callbacks_, "登录…", [this] { showSignIn(); }, true));
    gtk_box_append(GTK_BOX(outBox), textLabel(kSignedOutNote, TextRole::caption));
    adw_preferences_group_add(signedOut_, outBox);

    signedIn_ = group(page_, "账号");
    GtkWidget* inBox = column(8);
    GtkWidget* emailRow = row(8);
    gtk_box_append(GTK_BOX(emailRow), textLabel("邮箱", TextRole::body));
    gtk_box_append(GTK_BOX(emailRow), spacer());
    email_ = textLabel("", TextRole::body);
    gtk_label_set_selectable(GTK_LABEL(email_), TRUE);
    gtk_box_append(GTK_BOX(emailRow), email_);
    gtk_box_append(GTK_BOX(inBox), emailRow);
    GtkWidget* actions = row(8);
    refresh_ = pushButton(callbacks_, "刷新", [this] { model_.refresh(); });
    gtk_box_append(GTK_BOX(actions), refresh_);
    gtk_box_append(GTK_BOX(actions), spacer());
    gtk_box_append(GTK_BOX(actions), pushButton(callbacks_, "退出登录", [this] { model_.signOut(); }));
    gtk_box_append(GTK_BOX(inBox), actions);
    problem_ = textLabel("", TextRole::body);
    gtk_widget_add_css_class(problem_, "error");
    gtk_box_append(GTK_BOX(inBox), problem_);
    gtk_box_append(GTK_BOX(inBox), textLabel(kSignOutNote, TextRole::caption));
    adw_preferences_group_add(signedIn_, inBox);

    // The wording is a string_view, which need not end in a null character, so a std::string copy
    // supplies one. The temporary lives until the call returns.
    devices_ = group(page_, std::string(wording::signedInDevicesHeader.onLinux).c_str());
    deviceList_ = column(8);
    adw_preferences_group_add(devices_, deviceList_);

    cloud_ = group(page_, "云端词库");
    GtkWidget* cloudBox = column(8);
    dictionary_ = textLabel("", TextRole::body);
    gtk_box_append(GTK_BOX(cloudBox), dictionary_);
    GtkWidget* cloudActions = row(8);
    sync_ = pushButton(callbacks_, "立即同步", [this] { model_.sync(); });
    gtk_box_append(GTK_BOX(cloudActions), sync_);
    gtk_box_append(GTK_BOX(cloudActions), spacer());
    forget_ = pushButton(callbacks_, "删除云端词库", [this] { model_.forgetDictionary(); }, false, true);
    gtk_box_append(GTK_BOX(cloudActions), forget_);
    gtk_box_append(GTK_BOX(cloudBox), cloudActions);
    gtk_box_append(GTK_BOX(cloudBox), textLabel(kCloudNote, TextRole::caption));
    adw_preferences_group_add(cloud_, cloudBox);

    AdwPreferencesGroup* hotkey = group(page_, "全局快捷键");
    hotkey_ = switchRow(callbacks_, std::string(wording::selectionHotKeySwitch.onLinux).c_str(), [this](bool on) { model_.setSelectionHotkeyEnabled(on); });
    adw_preferences_group_add(hotkey, hotkey_);
    adw_preferences_group_add(hotkey, textLabel(kHotkeyNote, TextRole::caption));

    // Set only now, because render writes to widgets made in the steps above. The direct call
    // fills in the labels, which start empty, and hides the groups that do not apply.
    model_.onChange = [this] { render(); };
    render();
  }
  // The callback goes first, so that nothing the model does from here on can render into a page
  // being given up.
  ~AccountView() override {
    model_.onChange = nullptr;
    g_object_unref(page_);
  }
  AccountView(const AccountView&) = delete;
  AccountView& operator=(const AccountView&) = delete;

  GtkWidget* widget() override { return page_; }
  void appeared() override { model_.appeared(); }

 private:
  void showSignIn() {
    model_.showSignIn();
    // Each callback holds a weak_ptr to alive_. Once the view is destroyed the pointer has expired
    // and the callback does nothing, instead of using a dangling this.
    presentSignIn(
        GTK_WINDOW(gtk_widget_get_root(page_)), model_.link(),
        [this, alive = std::weak_ptr<bool>(alive_)] {
          if (!alive.expired()) model_.signedIn();
        },
        [this, alive = std::weak_ptr<bool>(alive_)] {
          if (!alive.expired()) model_.signInClosed();
        });
  }

  void render() {
    const std::optional<std::string> notice = model_.testServerNotice();
    gtk_widget_set_visible(GTK_WIDGET(notice_), notice.has_value());
    setText(noticeText_, notice.value_or(""));
    const std::optional<std::string> developerLine = model_.testServerDeveloperLine();
    gtk_widget_set_visible(noticeDeveloper_, developerLine.has_value());
    setText(noticeDeveloper_, developerLine.value_or(""));

    // One flag drives four groups: without an identity the signed-out group shows, and the
    // account, device and cloud groups hide. The hotkey group depends on neither state and stays
    // visible.
    const bool signedIn = model_.identity().has_value();
    gtk_widget_set_visible(GTK_WIDGET(signedOut_), !signedIn);
    for (AdwPreferencesGroup* section : {signedIn_, devices_, cloud_}) {
      gtk_widget_set_visible(GTK_WIDGET(section), signedIn);
    }
    setText(email_, model_.identity().value_or(""));
    gtk_widget_set_visible(problem_, model_.problem().has_value());
    setText(problem_, model_.problem().value_or(""));
    // Greyed out while the model is busy, as are the remove buttons below; signing out stays
    // possible.
    for (GtkWidget* button : {refresh_, sync_, forget_}) gtk_widget_set_sensitive(button, !model_.busy());

    removeChildren(deviceList_);
    // A press on "移除" renders the page again while its handler runs: the
    // handlers of the rows taken away stay until the next time.
    retiredDeviceCallbacks_ = std::move(deviceCallbacks_);
    // The rows get a Callbacks of their own that can be replaced with them; callbacks_ has to last
    // as long as the fixed buttons.
    deviceCallbacks_ = std::make_unique<Callbacks>();
    const std::vector<AccountPageModel::DeviceRow> rows = model_.deviceRows();
    if (rows.empty()) gtk_box_append(GTK_BOX(deviceList_), textLabel(AccountPageModel::noDevicesText, TextRole::callout));
    for (const AccountPageModel::DeviceRow& device : rows) {
      GtkWidget* line = row(8);
      GtkWidget* texts = column(2);
      gtk_box_append(GTK_BOX(texts), textLabel(device.title, TextRole::body));
      if (device.lastSeenLine) gtk_box_append(GTK_BOX(texts), textLabel(*device.lastSeenLine, TextRole::caption));
      gtk_box_append(GTK_BOX(line), texts);
      gtk_box_append(GTK_BOX(line), spacer());
      // The device is copied into the handler: rows is local to render and gone by the time the
      // button is pressed.
      GtkWidget* remove = pushButton(*deviceCallbacks_, "移除",
                                     [this, which = device.device] { model_.revoke(which); });
      gtk_widget_set_sensitive(remove, !model_.busy());
      gtk_box_append(GTK_BOX(line), remove);
      gtk_box_append(GTK_BOX(deviceList_), line);
    }
    const std::string dictionary = model_.dictionaryLine();
    setText(dictionary_, dictionary);
    // The label is kept from one render to the next, so the dim style has to be taken off again
    // once another text replaces the placeholder.
    if (dictionary == AccountPageModel::noDictionaryText) {
      gtk_widget_add_css_class(dictionary_, "dim-label");
    } else {
      gtk_widget_remove_css_class(dictionary_, "dim-label");
    }
    setSwitch(hotkey_, model_.selectionHotkeyEnabled());
  }

  // Declared first and so destroyed last: the handlers held by the Callbacks below call into it.
  AccountPageModel model_;
  Callbacks callbacks_;
  std::unique_ptr<Callbacks> deviceCallbacks_;
  std::unique_ptr<Callbacks> retiredDeviceCallbacks_;
  // The value is never read; the sign-in callbacks only ask whether the object still exists.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GtkWidget* page_ = nullptr;
  AdwPreferencesGroup* notice_ = nullptr;
  GtkWidget* noticeText_ = nullptr;
  GtkWidget* noticeDeveloper_ = nullptr;
  AdwPreferencesGroup* signedOut_ = nullptr;
  AdwPreferencesGroup* signedIn_ = nullptr;
  GtkWidget* email_ = nullptr;
  GtkWidget* refresh_ = nullptr;
  GtkWidget* problem_ = nullptr;
  AdwPreferencesGroup* devices_ = nullptr;
  GtkWidget* deviceList_ = nullptr;
  AdwPreferencesGroup* cloud_ = nullptr;
  GtkWidget* dictionary_ = nullptr;
  GtkWidget* sync_ = nullptr;
  GtkWidget* forget_ = nullptr;
  GtkWidget* hotkey_ = nullptr;
};

}  // namespace

std::unique_ptr<SettingsPageView> makeAccountView(SettingsContext& context) {
  return std::make_unique<AccountView>(context);
}

}  // namespace brevanto::settings
