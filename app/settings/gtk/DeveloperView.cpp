/*
 * Shows raw backend and server state and a few internal switches, all read from
 * DeveloperPageModel. The constructor lays out the fixed groups; buttons and switches call the
 * model, and its onChange runs render, which rebuilds the backend and server rows and refreshes
 * the status line, the copy button and the switches. The data folder and the log command are read
 * once, at construction. For the clipboard the call goes the other way: the model asks, and the
 * view does the write.
 */
#include "app/settings/gtk/DeveloperView.h"

#include <adwaita.h>

#include <vector>

#include "app/settings/DeveloperPageModel.h"
#include "app/settings/gtk/PageControls.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {
namespace {

constexpr const char* kDataNote = "词典、润色风格和设置都在这个目录下。删掉整个目录等于回到刚装好的状态。";
constexpr const char* kLogNote =
    "在终端里跑它，能看到这个输入法说过的每一句话。日志只记长度、计数、耗时和枚举，从不记打出来的字。";
constexpr std::string_view kRuvoNote = wording::ruvoNote.onLinux;
constexpr std::string_view kGlassActiveNote = wording::glassActiveNote.onLinux;
constexpr std::string_view kGlassPiecesNote = wording::glassPiecesNote.onLinux;
constexpr const char* kPageNote =
    "这一页是内部工具，正常使用用不到它。看到的是后端和服务器报上来的原始状态，用来回答「到底是哪一步没成」。";

AdwPreferencesGroup* developerGroup(GtkWidget* page, const char* title) {
  GtkWidget* section = adw_preferences_group_new();
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(section), title);
  adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(section));
  return ADW_PREFERENCES_GROUP(section);
}

// A labelled row with its raw value, selectable.
GtkWidget* detailRow(const DeveloperPageModel::DetailRow& detail) {
  GtkWidget* line = row(8);
  gtk_box_append(GTK_BOX(line), textLabel(detail.name, TextRole::body));
  gtk_box_append(GTK_BOX(line), spacer());
  GtkWidget* value = textLabel(detail.value, TextRole::raw);
  // An alignment of 1 sets the text at the right end of whatever width the label gets, so the
  // values line up along the right edge.
  gtk_label_set_xalign(GTK_LABEL(value), 1);
  gtk_box_append(GTK_BOX(line), value);
  return line;
}

class DeveloperView final : public SettingsPageView {
 public:
  explicit DeveloperView(SettingsContext& context) : model_(context) {
    page_ = adw_preferences_page_new();
    // Takes a real reference in place of the floating one; the destructor gives it back.
    g_object_ref_sink(page_);

    AdwPreferencesGroup* backend = developerGroup(page_, "当前后端");
    GtkWidget* backendBox = column(8);
    backendRows_ = column(6);
    gtk_box_append(GTK_BOX(backendBox), backendRows_);
    statusLine_ = textLabel("", TextRole::raw);
    gtk_box_append(GTK_BOX(backendBox), statusLine_);
    gtk_box_append(GTK_BOX(backendBox), pushButton(callbacks_, "重新读一次状态", [this] { model_.rereadStatus(); }));
    adw_preferences_group_add(backend, backendBox);

    AdwPreferencesGroup* server = developerGroup(page_, "服务器");
    serverRows_ = column(6);
    adw_preferences_group_add(server, serverRows_);

    AdwPreferencesGroup* data = developerGroup(page_, "本机数据");
    GtkWidget* dataBox = column(8);
    gtk_box_append(GTK_BOX(dataBox), textLabel(model_.dataFolderText(), TextRole::raw));
    gtk_box_append(GTK_BOX(dataBox), textLabel(kDataNote, TextRole::caption));
    gtk_box_append(GTK_BOX(dataBox), pushButton(callbacks_, "在文件管理器中打开", [this] { model_.openDataFolder(); }));
    adw_preferences_group_add(data, dataBox);

    AdwPreferencesGroup* log = developerGroup(page_, "日志");
    GtkWidget* logBox = column(8);
    gtk_box_append(GTK_BOX(logBox), textLabel(model_.logCommand(), TextRole::raw));
    // The title is read from the model here and again in render, so it can change after a press
    // without the button being remade.
    copy_ = pushButton(callbacks_, model_.copyButtonTitle(), [this] { model_.copyLogCommand(); });
    gtk_box_append(GTK_BOX(logBox), copy_);
    gtk_box_append(GTK_BOX(logBox), textLabel(kLogNote, TextRole::caption));
    adw_preferences_group_add(log, logBox);
    // The clipboard is reached through a widget, so the model leaves the write to the view. GDK
    // takes its own copy of the text, which therefore need not outlive the call.
    model_.copyToClipboard = [this](const std::string& text) {
      gdk_clipboard_set_text(gtk_widget_get_clipboard(page_), text.c_str());
    };

    AdwPreferencesGroup* ruvo = developerGroup(page_, "候选重排走 RUVO");
    adw_preferences_group_add(ruvo, switchFor("云端模型的候选重排改用 RUVO", DeveloperPageModel::ruvoRanking));
    adw_preferences_group_add(ruvo, textLabel(kRuvoNote, TextRole::caption));

    AdwPreferencesGroup* glass = developerGroup(page_, "候选面板玻璃");
    adw_preferences_group_add(glass, switchFor("始终按「有焦点」渲染", DeveloperPageModel::glassActive));
    adw_preferences_group_add(glass, textLabel(kGlassActiveNote, TextRole::caption));
    adw_preferences_group_add(glass, switchFor("每行一块玻璃", DeveloperPageModel::glassPieces));
    adw_preferences_group_add(glass, textLabel(kGlassPiecesNote, TextRole::caption));

    AdwPreferencesGroup* tools = developerGroup(page_, "开发者工具");
    GtkWidget* toolsBox = column(8);
    gtk_box_append(GTK_BOX(toolsBox), textLabel(kPageNote, TextRole::callout));
    gtk_box_append(GTK_BOX(toolsBox), pushButton(callbacks_, "关闭开发者工具", [this] { model_.turnOffDeveloperMode(); }));
    gtk_box_append(GTK_BOX(toolsBox), textLabel(DeveloperPageModel::reopenNote(), TextRole::caption));
    adw_preferences_group_add(tools, toolsBox);

    // Hooked up after the last widget exists, since render touches the rows, the copy button and
    // each registered switch.
    model_.onChange = [this] { render(); };
    render();
  }
  // Both callbacks capture this and use the page or its widgets, so they are cleared before the
  // page is released.
  ~DeveloperView() override {
    model_.onChange = nullptr;
    model_.copyToClipboard = nullptr;
    g_object_unref(page_);
  }
  DeveloperView(const DeveloperView&) = delete;
  DeveloperView& operator=(const DeveloperView&) = delete;

  GtkWidget* widget() override { return page_; }
  void appeared() override { model_.appeared(); }

 private:
  // The handler and switches_ both keep the address of the Switch, not a copy, so the caller has
  // to pass one that outlives the view; a temporary would dangle.
  GtkWidget* switchFor(const char* title, const DeveloperPageModel::Switch& which) {
    GtkWidget* line = switchRow(callbacks_, title, [this, &which](bool on) { model_.setSwitch(which, on); });
    // Pairs the row with its Switch so that render can set it from the model. The three calls in
    // the constructor give three entries.
    switches_.push_back({line, &which});
    return line;
  }

  // The rows rebuilt here hold no buttons, so a render started by a button's handler does not
  // destroy the widget being pressed.
  void render() {
    removeChildren(backendRows_);
    for (const DeveloperPageModel::DetailRow& detail : model_.backendRows()) {
      gtk_box_append(GTK_BOX(backendRows_), detailRow(detail));
    }
    setText(statusLine_, model_.statusLine());
    removeChildren(serverRows_);
    for (const DeveloperPageModel::DetailRow& detail : model_.serverRows()) {
      gtk_box_append(GTK_BOX(serverRows_), detailRow(detail));
    }
    setButtonTitle(copy_, model_.copyButtonTitle());
    // The value comes from the model and not from the last press, so a switch also follows a
    // change made elsewhere.
    for (const auto& [line, which] : switches_) setSwitch(line, model_.switchValue(*which));
  }

  // Outlives the Callbacks below, whose handlers use it, because members are destroyed in reverse
  // order.
  DeveloperPageModel model_;
  Callbacks callbacks_;
  GtkWidget* page_ = nullptr;
  GtkWidget* backendRows_ = nullptr;
  GtkWidget* statusLine_ = nullptr;
  GtkWidget* serverRows_ = nullptr;
  GtkWidget* copy_ = nullptr;
  std::vector<std::pair<GtkWidget*, const DeveloperPageModel::Switch*>> switches_;
};

}  // namespace

std::unique_ptr<SettingsPageView> makeDeveloperView(SettingsContext& context) {
  return std::make_unique<DeveloperView>(context);
}

}  // namespace brevanto::settings
