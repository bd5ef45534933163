#include "app/settings/gtk/SettingsWindow.h"

#include <algorithm>
#include <string>

#include "app/settings/gtk/SettingsPages.h"

namespace brevanto::settings {
namespace {

const char* pageName(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::input: return "input";
    case SettingsTab::voice: return "voice";
    case SettingsTab::model: return "model";
    case SettingsTab::account: return "account";
    case SettingsTab::dictionary: return "dictionary";
    case SettingsTab::permission: return "permission";
    case SettingsTab::developer: return "developer";
  }
  return "input";
}

}  // namespace

SettingsWindow::SettingsWindow(GtkApplication* application, SettingsContext& context)
    : context_(context), frame_(context.developerMode) {
  window_ = GTK_WINDOW(adw_application_window_new(application));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, "Brevanto 设置");
  gtk_window_set_default_size(window_, SettingsFrameModel::width, SettingsFrameModel::height);
  gtk_window_set_resizable(window_, FALSE);

  stack_ = ADW_VIEW_STACK(adw_view_stack_new());
  gtk_widget_set_vexpand(GTK_WIDGET(stack_), TRUE);
  GtkWidget* switcher = adw_view_switcher_new();
  adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_NARROW);
  adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), stack_);
  GtkWidget* header = adw_header_bar_new();
  adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), switcher);
  // A settings window closes; the tabs need the room a minimise button takes.
  adw_header_bar_set_decoration_layout(ADW_HEADER_BAR(header), ":close");
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(content), header);
  gtk_box_append(GTK_BOX(content), GTK_WIDGET(stack_));
  adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), content);

  for (const SettingsTabItem& item : frame_.tabs()) addPage(item);
  frame_.observeTabs([this](const std::vector<SettingsTabItem>& tabs) { syncTabs(tabs); });
  g_signal_connect(stack_, "notify::visible-child", G_CALLBACK(onShownPageChanged), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActiveChanged), this);
}

SettingsWindow::~SettingsWindow() {
  g_signal_handlers_disconnect_by_data(stack_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_window_destroy(window_);
  // The views own their widgets; the window let go of them above.
  pages_.clear();
  g_object_unref(window_);
}

void SettingsWindow::present() {
  gtk_window_present(window_);
  if (Page* page = shownPage()) page->view->appeared();
}

void SettingsWindow::addPage(const SettingsTabItem& item) {
  std::unique_ptr<SettingsPageView> view = settingsPageFactory(item.tab)(context_);
  // Pages scroll inside the window, which keeps its size whichever is shown.
  GtkWidget* scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view->widget());
  const std::string label(item.label);
  const std::string icon(item.iconName);
  adw_view_stack_add_titled_with_icon(stack_, scroller, pageName(item.tab), label.c_str(), icon.c_str());
  pages_.push_back(Page{item.tab, std::move(view), scroller});
}

void SettingsWindow::removePage(SettingsTab tab) {
  const auto found = std::find_if(pages_.begin(), pages_.end(), [tab](const Page& page) { return page.tab == tab; });
  if (found == pages_.end()) return;
  adw_view_stack_remove(stack_, found->stackChild);
  pages_.erase(found);
}

void SettingsWindow::syncTabs(const std::vector<SettingsTabItem>& tabs) {
  std::vector<SettingsTab> gone;
  for (const Page& page : pages_) {
    if (std::none_of(tabs.begin(), tabs.end(), [&page](const SettingsTabItem& item) { return item.tab == page.tab; })) {
      gone.push_back(page.tab);
    }
  }
  for (const SettingsTab tab : gone) removePage(tab);
  // Only the developer tab comes and goes, and it goes last.
  for (const SettingsTabItem& item : tabs) {
    if (std::none_of(pages_.begin(), pages_.end(), [&item](const Page& page) { return page.tab == item.tab; })) {
      addPage(item);
    }
  }
}

SettingsWindow::Page* SettingsWindow::shownPage() {
  GtkWidget* shown = adw_view_stack_get_visible_child(stack_);
  for (Page& page : pages_) {
    if (page.stackChild == shown) return &page;
  }
  return nullptr;
}

void SettingsWindow::onShownPageChanged(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<SettingsWindow*>(self);
  if (Page* page = window->shownPage()) page->view->appeared();
}

void SettingsWindow::onActiveChanged(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<SettingsWindow*>(self);
  const bool active = gtk_window_is_active(window->window_) != FALSE;
  if (active && !window->wasActive_) {
    for (Page& page : window->pages_) page.view->becameActive();
  }
  window->wasActive_ = active;
}

}  // namespace brevanto::settings
