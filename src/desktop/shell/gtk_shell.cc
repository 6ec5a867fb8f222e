// The window shell on Linux: GTK 3 and WebKitGTK. The page's files come from
// memory under the app: scheme; the page's calls arrive as script messages and
// run App's methods on threads of their own; results and events go back as
// script evaluated in the page, always on the GTK thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "desktop/assets.h"
#include "desktop/desktop.h"
#include "desktop/shell.h"
#include "paths/paths.h"

namespace kdv::desktop {
namespace {

// Starts a GTK application that builds one window with a WebKit view, and ties that view to an
// App. A page call enters through received, runs in App on a detached thread, and its answer
// returns through evaluate, which queues script for the GTK thread; App's events leave through
// send by the same road. App's wishes for the window go through GtkWindowOps and onMain, which
// carry them to the GTK thread and wait for the result. The flag gone_ is shared by all these
// paths: once it is set, they stop touching the window. Run sets it, then closes App and waits for
// the calls still counted.
constexpr const char* kAppID = "org.kestreldudevazadevori.Desktop";
constexpr const char* kTitle = "Kestrel Dude Vazadevori";
constexpr const char* kProgram = "kestrel-duduzezo-dazu";
constexpr const char* kScheme = "app";
// Only the path selects a file: serve never looks at the "page" part, so this address gives
// index.html.
constexpr const char* kStart = "app://page/index.html";
// The page reaches this handler as window.webkit.messageHandlers.kdv, so the name is shared with
// the script that posts the messages.
constexpr const char* kHandler = "kdv";
// Both minimums repeat those in state.cc, which raises a saved size to them; change the two places
// together.
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 560;
// How long closing waits for the jobs to stop before the process ends anyway.
constexpr std::chrono::seconds kJobsGrace(3);

void say(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str()); }

class Shell;

// Runs `work` on the GTK thread and waits for it; at once when already there.
// After the window has gone, nothing runs and the fallback is returned.
template <typename T>
T onMain(const std::atomic<bool>& gone, T fallback, std::function<T()> work) {
  // The GTK thread owns the default context while its loop runs. Waiting there for a queued task
  // would block the very loop that has to run it, so the work is done in place.
  if (g_main_context_is_owner(g_main_context_default())) return work();
  if (gone) return fallback;
  // The task lives on the heap because the waiting thread may give up before the loop reaches it.
  // The destroy callback frees it, not the waiter.
  struct task {
    std::function<T()> work;
    std::promise<T> done;
  };
  auto* t = new task{std::move(work), {}};
  std::future<T> result = t->done.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<task*>(data);
        job->done.set_value(job->work());
        return G_SOURCE_REMOVE;
      },
      t, [](gpointer data) { delete static_cast<task*>(data); });
  // The wait wakes every 100 ms to look at gone: when the loop has ended, nobody would fulfil the
  // promise, and a plain get() would block for good.
  while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (gone) return fallback;
  }
  return result.get();
}

// The window operations App asks for, from any thread.
class GtkWindowOps : public Window {
 public:
  GtkWindowOps(GtkWindow* w, const std::atomic<bool>& gone) : w_(w), gone_(gone) {}

  void Show() override {
    // The bool is only there because onMain needs a value to return; its result is ignored here
    // and in the other operations without an answer.
    main<bool>(false, [this] {
      gtk_widget_show_all(GTK_WIDGET(w_));
      gtk_window_deiconify(w_);
      gtk_window_present(w_);
      return true;
    });
  }
  void Move(int x, int y) override {
    main<bool>(false, [=, this] {
      gtk_window_move(w_, x, y);
      return true;
    });
  }
  void Center() override {
    main<bool>(false, [this] {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w_));
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w_));
      // A window not yet realised has no GdkWindow, so the primary monitor stands in for it. Some
      // displays name no primary one, hence the further step to monitor 0.
      GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                           : gdk_display_get_primary_monitor(display);
      if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
      if (monitor == nullptr) return false;
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      int width = 0, height = 0;
      gtk_window_get_size(w_, &width, &height);
      // The offset is half the free space: a work area 1920 wide and a window of 1200 give 360. A
      // window larger than the area gets 0 instead of a negative offset, which keeps its top left
      // corner in view.
      gtk_window_move(w_, area.x + std::max(0, (area.width - width) / 2),
                      area.y + std::max(0, (area.height - height) / 2));
      return true;
    });
  }
  void Maximise() override {
    main<bool>(false, [this] {
      gtk_window_maximize(w_);
      return true;
    });
  }
  Placement Where() override {
    return main<Placement>({}, [this] {
      Placement p;
      gtk_window_get_position(w_, &p.X, &p.Y);
      gtk_window_get_size(w_, &p.Width, &p.Height);
      p.Maximised = gtk_window_is_maximized(w_);
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w_));
      p.Minimised = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
      return p;
    });
  }
  Result<std::vector<std::string>> ChooseFiles(const FileDialog& d) override {
    using Chosen = Result<std::vector<std::string>>;
    // The two ways to get no files differ: a cancelled dialog gives an empty list, a closed window
    // gives an error.
    return main<Chosen>(Fail("the window has closed"), [&, this]() -> Chosen {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          d.Title.c_str(), w_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_select_multiple(chooser, TRUE);
      if (!d.Folder.empty()) gtk_file_chooser_set_current_folder(chooser, d.Folder.c_str());
      for (const auto& [name, pattern] : d.Filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
      }
      std::vector<std::string> paths;
      // This call runs a nested main loop until the dialog is answered, so queued scripts and
      // other window operations still run meanwhile.
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The caller owns both the list and its strings: each string is freed once copied, the
        // list itself after the loop.
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* f = files; f != nullptr; f = f->next) {
          paths.emplace_back(static_cast<char*>(f->data));
          g_free(f->data);
        }
        g_slist_free(files);
      }
      g_object_unref(dialog);
      return paths;
    });
  }
  Result<void> CopyText(const std::string& text) override {
    return main<Result<void>>(Fail("the window has closed"), [&]() -> Result<void> {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (clipboard == nullptr) return Fail("no clipboard");
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      return {};
    });
  }
  void Quit() override {
    main<bool>(false, [this] {
      // Closing this way asks as the close button does, so the delete-event handler and its
      // beforeClose still run.
      gtk_window_close(w_);
      return true;
    });
  }

 private:
  template <typename T>
  T main(T fallback, std::function<T()> work) {
    return onMain<T>(gone_, std::move(fallback), std::move(work));
  }

  GtkWindow* w_;
  // Refers to the flag inside Shell, so this object must not outlive the Shell that made it.
  const std::atomic<bool>& gone_;
};

// One window, its page and its App.
class Shell {
 public:
  // Here app_ is built before the body fills page_, which is why hooks is static and takes the
  // span as an argument. The span is only a view: the assets must outlive the Shell.
  explicit Shell(std::span<const Asset> page)
      : app_([this](const json& event) { send("svc", event); }, hooks(page)) {
    page_ = page;
  }

  static App::Hooks hooks(std::span<const Asset> page) {
    App::Hooks h;
    h.Asset = [page](std::string_view path) { return FindAsset(page, path); };
    h.AssetNames = [page] { return AssetNames(page); };
    return h;
  }

  int Run(int argc, char** argv) {
    GtkApplication* gapp = gtk_application_new(kAppID, G_APPLICATION_DEFAULT_FLAGS);
    // The unary plus turns the lambda into a plain function pointer, which the G_CALLBACK cast
    // needs; such a lambda cannot capture, so the Shell travels as user data.
    g_signal_connect(gapp, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer self) {
                       static_cast<Shell*>(self)->activate(a);
                     }),
                     this);
    const int status = g_application_run(G_APPLICATION(gapp), argc, argv);
    // The destroy handler sets this too, but a second launch hands its activation to the first
    // process and leaves the loop without ever having a window.
    gone_ = true;
    g_object_unref(gapp);
    if (!app_.Close(std::chrono::duration_cast<std::chrono::milliseconds>(kJobsGrace))) {
      // A job that does not stop in time (a network read, say) must not hold
      // the closed app alive; its work is lost with the window.
      std::fflush(nullptr);
      // Skips destructors and exit handlers, because threads may still be using this Shell.
      // Buffered output would be lost with them, hence the flush before it.
      std::_Exit(status);
    }
    // Calls of the page still running end before App does.
    while (calls_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status;
  }

 private:
  // Runs on the GTK thread for the first launch and again for each later one. It shows the view
  // but not the window, which stays hidden until App::ShowWindow calls Show and then places it.
  void activate(GtkApplication* gapp) {
    if (window_ != nullptr) {
      // A second launch: the first window comes back.
      gtk_window_deiconify(window_);
      gtk_widget_show(GTK_WIDGET(window_));
      gtk_window_present(window_);
      return;
    }
    window_ = GTK_WINDOW(gtk_application_window_new(gapp));
    gtk_window_set_title(window_, kTitle);
    // Only the size is used here; the saved position is applied by App::ShowWindow, after the
    // window is shown.
    const Geometry g = loadGeometry();
    gtk_window_set_default_size(window_, g.Width, g.Height);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    setIcon();
    paintBackground();

    WebKitWebContext* context = webkit_web_context_new();
    // The scheme has to be known to the context before the view loads kStart, which is an address
    // of that scheme.
    webkit_web_context_register_uri_scheme(
        context, kScheme,
        +[](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<Shell*>(self)->serve(request);
        },
        this, nullptr);
    // WebKit then treats app: like https in its mixed-content rules.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge = shellFile("bridge.js");
    // Injected at document start, so the bridge exists before the page's own scripts run, and only
    // in the top frame, so embedded frames do not get it.
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The signal detail limits this callback to messages for kHandler. It is connected before the
    // handler is registered, so that no early message is missed.
    g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r,
                                    gpointer self) { static_cast<Shell*>(self)->received(r); }),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, kHandler);

    // Both properties can be set only at construction, hence g_object_new. The view takes its own
    // references, so the local ones are dropped right after.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, nullptr));
    g_object_unref(context);
    g_object_unref(content);
    // The same colour as #0b0f13 in paintBackground (0x0b is 11, 0x0f is 15, 0x13 is 19). Window
    // and view then match before the page has painted; change both together.
    const GdkRGBA background{11 / 255.0, 15 / 255.0, 19 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(
        view_, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                       gpointer) -> gboolean { return decide(d, type); }),
        nullptr);
    // Fires for every finished load, so a reload of the page calls domReady again.
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<Shell*>(self)->app_.domReady();
                     }),
                     this);
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       // At this point the window still exists and gone_ is still false, so its
                       // size and place can be read. Returning FALSE lets the close go on to
                       // destroy.
                       static_cast<Shell*>(self)->app_.beforeClose();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* s = static_cast<Shell*>(self);
                       // The view dies with the window, so its pointer is cleared here. Scripts
                       // already queued check both fields before they run.
                       s->gone_ = true;
                       s->view_ = nullptr;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));

    // The order matters: App gets its window operations in startup before the page is loaded, so
    // no call of the page can arrive earlier.
    ops_ = std::make_unique<GtkWindowOps>(window_, gone_);
    app_.startup(ops_.get());
    webkit_web_view_load_uri(view_, kStart);
  }

  static std::string shellFile(std::string_view path) {
    return std::string(FindAsset(ShellAssets(), path).value_or(""));
  }

  void setIcon() {
    std::optional<std::string_view> svg = FindAsset(page_, "icon.svg");
    if (!svg) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The loader must be closed before it is released, which is why the failing branch closes it
    // as well.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf and the window takes its own reference, so releasing the loader
      // below leaves the icon in place.
      if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) {
        gtk_window_set_icon(window_, icon);
        gtk_window_set_default_icon(icon);
      }
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }

  void paintBackground() {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #0b0f13; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  // A file of the page, from memory; a missing one answers 404 like a server.
  void serve(WebKitURISchemeRequest* request) {
    // For kStart the path is "/index.html", which becomes the asset name "index.html" once the
    // leading slash is gone.
    std::string path = webkit_uri_scheme_request_get_path(request);
    while (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    std::optional<std::string_view> bytes = FindAsset(page_, path);
    const std::string_view body = bytes ? *bytes : std::string_view("not found");
    // With no free function given, the stream reads straight from these bytes without copying.
    // They belong to the page's assets or to a string literal, so they must stay valid until
    // WebKit has read them.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(
        response, bytes ? ContentType(path) : "text/plain; charset=utf-8");
    if (!bytes) webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // The window shows only the page: any other address opens in the system
  // browser (web and mail links only), never in the window.
  static gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // FALSE leaves the remaining kinds of decision, such as those about responses, to WebKit's
    // default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A new-window request never passes here, even for an app: address; it is ignored below, and
    // openOutside drops it because app is not among its schemes.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (uri.starts_with("app:") || uri.starts_with("about:"))) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    openOutside(uri);
    return TRUE;
  }

  static void openOutside(const std::string& uri) {
    // Text without a colon is taken whole as the scheme, matches none of the three and is dropped.
    const std::string scheme = uri.substr(0, uri.find(':'));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      say("cannot open " + uri + ": " + (error != nullptr ? error->message : "no browser"));
      g_clear_error(&error);
    }
  }

  // A call of the page: {"id", "method", "args"}. It runs on a thread of its
  // own, so a slow method keeps neither the window nor other calls waiting.
  void received(WebKitJavascriptResult* r) {
    JSCValue* value = webkit_javascript_result_get_js_value(r);
    gchar* text = jsc_value_to_string(value);
    // Parsing with exceptions off gives a discarded value for bad JSON; that is not an object, so
    // the check below rejects it.
    json message = json::parse(text != nullptr ? text : "", nullptr, false);
    g_free(text);
    // The id comes back in the answer as a number: anything else (a text, a
    // fraction) is no call, rather than an exception that ends the window.
    if (!message.is_object() || !message.contains("method") || !message["method"].is_string() ||
        (message.contains("id") && !message["id"].is_number_integer())) {
      say("a message from the page that is not a call");
      return;
    }
    const int64_t id = message.value("id", int64_t{0});
    const std::string method = message["method"].get<std::string>();
    json args = message.contains("args") ? message["args"] : json::array();
    // Answered here on the GTK thread, without App or a new thread; the page gets no settle for
    // it.
    if (method == "openURL") {
      if (args.is_array() && !args.empty() && args[0].is_string())
        openOutside(args[0].get<std::string>());
      return;
    }
    // Counted before the thread starts. Counting inside it would let Run see zero and destroy the
    // Shell while a thread is about to use it.
    ++calls_;
    std::thread([this, id, method, args = std::move(args)] {
      Result<json> result = app_.Call(method, args);
      // For id 7 and the failure "no clipboard" this gives: window.backend &&
      // window.backend.settle(7, false, "no clipboard"). The leading test makes it do nothing
      // where the bridge is absent.
      const std::string script =
          "window.backend && window.backend.settle(" + std::to_string(id) + ", " +
          (result ? "true, " + literal(*result) : "false, " + literal(result.error().Message)) +
          ")";
      evaluate(script);
      // Comes last because Run may return, and the Shell end, as soon as the count reaches zero.
      --calls_;
    }).detach();
  }

  void send(const std::string& name, const json& payload) {
    evaluate("window.backend && window.backend.deliver(" + literal(name) + ", " + literal(payload) +
             ")");
  }

  // JSON is a JavaScript literal; invalid UTF-8 is replaced rather than lost.
  static std::string literal(const json& value) {
    // Compact output on one line. The default error handler would throw on invalid UTF-8, and on a
    // call's thread that would end the process.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Runs script in the page on the GTK thread, from any thread.
  void evaluate(std::string script) {
    if (gone_) return;
    struct job {
      Shell* shell;
      std::string script;
    };
    // Always queued, even from the GTK thread, so scripts sent by one thread run in the order
    // sent. The default priority puts them ahead of ordinary idle work.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<job*>(data);
          // Checked again because the window may have closed while the script was queued.
          if (!j->shell->gone_ && j->shell->view_ != nullptr) {
            webkit_web_view_evaluate_javascript(j->shell->view_, j->script.c_str(),
                                                static_cast<gssize>(j->script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        new job{this, std::move(script)}, [](gpointer data) { delete static_cast<job*>(data); });
  }

  std::span<const Asset> page_;
  std::atomic<bool> gone_{false};
  std::atomic<int> calls_{0};
  GtkWindow* window_ = nullptr;
  // Not atomic, as it is read and written only on the GTK thread; other threads go by gone_.
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkWindowOps> ops_;
  // Declared last on purpose: it is built after the flags its event callback reads, and destroyed
  // before them and before ops_.
  App app_;
};

}  // namespace

int runApp(std::span<const Asset> page) {
  if (FindAsset(page, "index.html") == std::nullopt) {
    say("this build carries no page (frontend/dist/index.html was missing when it was built)");
    return 1;
  }
  g_set_prgname(kProgram);
  g_set_application_name(kTitle);
  // Unlike gtk_init, this returns false without a display instead of ending the process, so the
  // caller gets the message and the 1.
  if (!gtk_init_check(nullptr, nullptr)) {
    say("cannot open the window: no display (set DISPLAY or WAYLAND_DISPLAY, or use the command "
        "line: " +
        std::string(kProgram) + " --help)");
    return 1;
  }
  // A fixed argument list: the real command line never reaches GApplication, which would try to
  // interpret it.
  char program[] = "kestrel-duduzezo-dazu";
  char* argv[] = {program, nullptr};
  Shell shell(page);
  return shell.Run(1, argv);
}

}  // namespace kdv::desktop
