#include "app/settings/gtk/VoicePageView.h"

#include <adwaita.h>

#include <string>

#include "app/settings/VoiceLink.h"
#include "app/settings/VoicePageModel.h"
#include "app/settings/gtk/PageControls.h"
#include "app/settings/gtk/PageWidgets.h"

namespace brevanto::settings {
namespace {

using Tone = VoicePageModel::Tone;

const char* toneClass(Tone tone) {
  switch (tone) {
    case Tone::granted: return "success";
    case Tone::mustAct: return "warning";
    case Tone::failed: return "error";
    case Tone::secondary: break;
  }
  return "dim-label";
}

// A status row: an icon and a text (or, while a download runs, the text
// above a progress bar), a flexible gap and the state's button.
class StatusRowView {
 public:
  StatusRowView(Callbacks& callbacks, std::function<void(VoicePageModel::Action)> press) : press_(std::move(press)) {
    root_ = row(8);
    GtkWidget* state = column(4);
    GtkWidget* line = row(6);
    icon_ = widgets::decorativeImage();
    text_ = textLabel("", TextRole::body);
    gtk_box_append(GTK_BOX(line), icon_);
    gtk_box_append(GTK_BOX(line), text_);
    progress_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(progress_, 160, -1);
    gtk_widget_set_halign(progress_, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(state), line);
    gtk_box_append(GTK_BOX(state), progress_);
    button_ = pushButton(callbacks, "", [this] {
      if (action_) press_(*action_);
    });
    gtk_widget_set_valign(button_, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(root_), state);
    gtk_box_append(GTK_BOX(root_), spacer());
    gtk_box_append(GTK_BOX(root_), button_);
  }

  GtkWidget* widget() const { return root_; }

  void show(const VoicePageModel::StatusRow& state) {
    gtk_widget_set_visible(icon_, !state.iconName.empty());
    if (!state.iconName.empty()) gtk_image_set_from_icon_name(GTK_IMAGE(icon_), state.iconName.c_str());
    setText(text_, state.text);
    for (GtkWidget* part : {icon_, text_}) {
      for (Tone tone : {Tone::granted, Tone::mustAct, Tone::failed, Tone::secondary}) {
        gtk_widget_remove_css_class(part, toneClass(tone));
      }
      // The percentage above the bar is plain text.
      if (state.progress) continue;
      gtk_widget_add_css_class(part, toneClass(state.tone));
    }
    gtk_widget_set_visible(progress_, state.progress.has_value());
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), state.progress.value_or(0));
    gtk_widget_set_visible(button_, state.button.has_value());
    action_.reset();
    if (state.button) {
      action_ = state.button->action;
      setButtonTitle(button_, state.button->title);
      if (state.button->prominent) {
        gtk_widget_add_css_class(button_, "suggested-action");
      } else {
        gtk_widget_remove_css_class(button_, "suggested-action");
      }
    }
  }

 private:
  std::function<void(VoicePageModel::Action)> press_;
  std::optional<VoicePageModel::Action> action_;
  GtkWidget* root_ = nullptr;
  GtkWidget* icon_ = nullptr;
  GtkWidget* text_ = nullptr;
  GtkWidget* progress_ = nullptr;
  GtkWidget* button_ = nullptr;
};

AdwPreferencesGroup* section(std::string_view title) {
  GtkWidget* group = adw_preferences_group_new();
  const std::string owned(title);
  adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), owned.c_str());
  return ADW_PREFERENCES_GROUP(group);
}

GtkWidget* padded(GtkWidget* box) {
  gtk_widget_set_margin_top(box, 8);
  gtk_widget_set_margin_bottom(box, 4);
  return box;
}

class VoicePageView final : public SettingsPageView {
 public:
  explicit VoicePageView(SettingsContext& context)
      : link_(context),
        model_(context, link_),
        microphone_(callbacks_, [this](VoicePageModel::Action action) { model_.press(action); }),
        speechModel_(callbacks_, [this](VoicePageModel::Action action) { model_.press(action); }) {
    root_ = adw_preferences_page_new();
    g_object_ref_sink(root_);
    gtk_widget_set_vexpand(root_, TRUE);
    for (AdwPreferencesGroup* group : {voiceSection(), microphoneSection(), modelSection(), howItWorksSection()}) {
      adw_preferences_page_add(ADW_PREFERENCES_PAGE(root_), group);
    }
    model_.onChange = [this] { render(); };
    context.developerMode.observe([alive = std::weak_ptr<bool>(alive_), this](const bool&) {
      if (!alive.expired()) render();
    });
    render();
  }
  ~VoicePageView() override {
    model_.onChange = nullptr;
    g_object_unref(root_);
  }
  VoicePageView(const VoicePageView&) = delete;
  VoicePageView& operator=(const VoicePageView&) = delete;

  GtkWidget* widget() override { return root_; }
  void appeared() override { model_.appeared(); }
  void becameActive() override { model_.becameActive(); }

 private:
  AdwPreferencesGroup* voiceSection() {
    AdwPreferencesGroup* group = section(VoicePageModel::voiceSection);
    voiceSwitch_ = switchRow(callbacks_, VoicePageModel::voiceSwitchTitle, [this](bool on) { model_.setVoiceEnabled(on); });
    adw_preferences_group_add(group, voiceSwitch_);
    GtkWidget* captions = padded(column(4));
    for (std::string_view text : VoicePageModel::voiceCaptions()) {
      gtk_box_append(GTK_BOX(captions), textLabel(text, TextRole::caption));
    }
    adw_preferences_group_add(group, captions);
    return group;
  }

  AdwPreferencesGroup* microphoneSection() {
    AdwPreferencesGroup* group = section(VoicePageModel::microphoneSection);
    GtkWidget* box = column(6);
    gtk_widget_set_margin_bottom(microphone_.widget(), 6);
    gtk_box_append(GTK_BOX(box), microphone_.widget());
    // The access row comes first, so the switch gets a list of its own.
    GtkWidget* list = gtk_list_box_new();
    gtk_list_box_set_selection_mode(GTK_LIST_BOX(list), GTK_SELECTION_NONE);
    gtk_widget_add_css_class(list, "boxed-list");
    externalSwitch_ = switchRow(callbacks_, VoicePageModel::externalSwitchTitle,
                                [this](bool on) { model_.setPrefersExternalMicrophone(on); });
    gtk_list_box_append(GTK_LIST_BOX(list), externalSwitch_);
    gtk_box_append(GTK_BOX(box), list);
    gtk_box_append(GTK_BOX(box), textLabel(VoicePageModel::externalCaption, TextRole::caption));
    deviceLine_ = textLabel("", TextRole::callout);
    gtk_box_append(GTK_BOX(box), deviceLine_);
    gtk_box_append(GTK_BOX(box), textLabel(VoicePageModel::recordingCaption, TextRole::caption));
    gtk_box_append(GTK_BOX(box), textLabel(VoicePageModel::privacyCaption, TextRole::caption));
    adw_preferences_group_add(group, box);
    return group;
  }

  AdwPreferencesGroup* modelSection() {
    AdwPreferencesGroup* group = section(VoicePageModel::modelSection);
    GtkWidget* box = column(6);
    gtk_box_append(GTK_BOX(box), speechModel_.widget());
    modelNotice_ = textLabel("", TextRole::caption);
    gtk_box_append(GTK_BOX(box), modelNotice_);
    gtk_box_append(GTK_BOX(box), textLabel(VoicePageModel::modelCaption(), TextRole::caption));
    modelIdentifier_ = textLabel("", TextRole::raw);
    gtk_box_append(GTK_BOX(box), modelIdentifier_);
    adw_preferences_group_add(group, box);
    return group;
  }

  AdwPreferencesGroup* howItWorksSection() {
    AdwPreferencesGroup* group = section(VoicePageModel::howItWorksSection);
    GtkWidget* box = column(10);
    for (const VoicePageModel::HowItWorksRow& item : VoicePageModel::howItWorks()) {
      GtkWidget* line = row(10);
      gtk_widget_set_valign(line, GTK_ALIGN_START);
      GtkWidget* icon = widgets::decorativeImage(item.iconName.c_str());
      gtk_widget_add_css_class(icon, "dim-label");
      gtk_widget_set_valign(icon, GTK_ALIGN_START);
      GtkWidget* texts = column(2);
      gtk_widget_set_hexpand(texts, TRUE);
      if (item.title) gtk_box_append(GTK_BOX(texts), textLabel(*item.title, TextRole::body));
      gtk_box_append(GTK_BOX(texts), textLabel(item.caption, TextRole::caption));
      gtk_box_append(GTK_BOX(line), icon);
      gtk_box_append(GTK_BOX(line), texts);
      gtk_box_append(GTK_BOX(box), line);
    }
    adw_preferences_group_add(group, box);
    return group;
  }

  void render() {
    setSwitch(voiceSwitch_, model_.voiceEnabled());
    setSwitch(externalSwitch_, model_.prefersExternalMicrophone());
    microphone_.show(model_.microphoneRow());
    setText(deviceLine_, model_.deviceLine());
    speechModel_.show(model_.modelRow());
    gtk_widget_set_visible(modelNotice_, model_.modelNotice().has_value());
    setText(modelNotice_, model_.modelNotice().value_or(""));
    const std::optional<std::string> identifier = model_.modelIdentifier();
    gtk_widget_set_visible(modelIdentifier_, identifier.has_value());
    setText(modelIdentifier_, identifier.value_or(""));
  }

  Callbacks callbacks_;
  VoiceLink link_;
  VoicePageModel model_;
  StatusRowView microphone_;
  StatusRowView speechModel_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  GtkWidget* root_ = nullptr;
  GtkWidget* voiceSwitch_ = nullptr;
  GtkWidget* externalSwitch_ = nullptr;
  GtkWidget* deviceLine_ = nullptr;
  GtkWidget* modelNotice_ = nullptr;
  GtkWidget* modelIdentifier_ = nullptr;
};

}  // namespace

std::unique_ptr<SettingsPageView> makeVoicePageView(SettingsContext& context) {
  return std::make_unique<VoicePageView>(context);
}

}  // namespace brevanto::settings
