// A test double of the UI engine's embedding library for the Windows host:
// the engine's C interface over a plain Win32 child window. It records what
// the host asks of it, one line per event, to the file named by
// MOSSGATE_TEST_RECORD, and can be steered through the environment:
//
//   MOSSGATE_TEST_FAIL=engine   the engine cannot be created
//   MOSSGATE_TEST_FAIL=view     the view controller gets no view
//   MOSSGATE_TEST_SCRIPT=a,b,.. steps run one by one from the message loop
//                               once the host has shown its window (see
//                               runStep)
//
// Frames: one is drawn when the view is made (before the host can ask for
// anything), one for every forced redraw (from the message loop) and one
// for every paint of the view. The next-frame callback runs after a frame.
#include "mossgate/engine.h"

#include <shellscalingapi.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Each registrar remembers only the plug-in name it was asked for, so that publish lines can say
// which plug-in published; the engine's map owns it, and its pointer stays valid while the engine
// lives.
struct mg_plugin_registrar {
    std::string name;
};

// registrars holds one registrar per plug-in name. controller is set by mg_view_controller_create
// and stays null until then. nextFrame and nextFrameData hold at most one pending callback, which
// drawFrame clears before calling it.
struct mg_engine {
    std::map<std::string, std::unique_ptr<mg_plugin_registrar>> registrars;
    mg_view_controller *controller = nullptr;
    mg_next_frame_callback nextFrame = nullptr;
    void *nextFrameData = nullptr;
};

struct mg_view {
    HWND window = nullptr;
};

// Owns the engine once one is passed in, and the view once its window exists. parking is the
// hidden parent the view has until the host adopts it. frames counts drawn frames from 1.
// consumeSize is switched by the script steps consume-size and release-size. nextStep indexes the
// next entry of script.
struct mg_view_controller {
    std::unique_ptr<mg_engine> engine;
    std::unique_ptr<mg_view> view;
    HWND parking = nullptr;
    int frames = 0;
    bool consumeSize = false;
    std::vector<std::string> script;
    std::size_t nextStep = 0;
};

namespace {

// Private messages posted to the view window and handled in viewProcedure, so that redraws and
// script steps run from the host's message loop rather than inside the call that asked for them.
constexpr UINT drawFrameMessage = WM_APP + 1;
constexpr UINT runStepMessage = WM_APP + 2;
constexpr const wchar_t *viewClassName = L"MossgateTestEngineView";
constexpr const wchar_t *parkingClassName = L"MossgateTestEngineParking";

// Installed by the first view controller that gets a view, on its creating thread, and shared by
// any later ones.
HHOOK messageHook = nullptr;

// With length -1 the input is read up to its terminator and the converter counts that terminator
// too, which is why it is popped. With an explicit length no terminator is produced. A null input
// or a failed conversion gives an empty string.
std::string utf8(const wchar_t *text, int length = -1)
{
    if (!text)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
    if (length < 0 && !result.empty())
        result.pop_back(); // the terminator
    return result;
}

// An unset variable gives an empty string, so checks such as == "engine" are simply false.
std::string environment(const wchar_t *name)
{
    const wchar_t *value = _wgetenv(name);
    return value ? utf8(value) : std::string();
}

// The file is opened, appended to and closed for every line, so each line is on disk even if the
// process ends abruptly. Binary mode keeps '\n' from becoming CRLF. Without MOSSGATE_TEST_RECORD,
// or when the file cannot be opened, the line is dropped.
void record(const std::string &line)
{
    const wchar_t *path = _wgetenv(L"MOSSGATE_TEST_RECORD");
    if (!path)
        return;
    if (FILE *file = _wfopen(path, L"ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

// A formatted line longer than 1023 characters is cut short by vsnprintf.
void recordf(const char *format, ...)
{
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    record(line);
}

// Returns the host's top-level window, but only once the view has been adopted. While the view
// still sits in its parking window the root is that parking window, and a parentless view is its
// own root; both cases give nullptr, as does a controller without a view.
HWND topLevelOf(const mg_view_controller *controller)
{
    if (!controller->view)
        return nullptr;
    const HWND top = GetAncestor(controller->view->window, GA_ROOT);
    return top == controller->view->window || top == controller->parking ? nullptr : top;
}

// Left, top, width, height; for example RECT{10, 20, 310, 220} gives "10 20 300 200".
std::string rectangle(const RECT &r)
{
    std::ostringstream text;
    text << r.left << ' ' << r.top << ' ' << (r.right - r.left) << ' ' << (r.bottom - r.top);
    return text.str();
}

// Where the host's window and the view are, as the host sees them.
void recordWindow(mg_view_controller *controller, const char *when)
{
    const HWND top = topLevelOf(controller);
    if (!top) {
        recordf("window %s none", when);
        return;
    }
    RECT outer{};
    GetWindowRect(top, &outer);
    RECT client{};
    GetClientRect(top, &client);
    RECT child{};
    GetWindowRect(controller->view->window, &child);
    // Converts the view's screen rectangle into the top window's client coordinates, so a view
    // that exactly fills the client area reads the same as client, for example "0 0 800 600" for
    // both.
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT *>(&child), 2);
    wchar_t title[256] = {};
    GetWindowTextW(top, title, 256);
    recordf("window %s outer=%s client=%s child=%s", when, rectangle(outer).c_str(), rectangle(client).c_str(),
            rectangle(child).c_str());
    recordf("title %s", when);
    // The title goes on a line of its own, after the "title WHEN" line, so that any text it
    // contains cannot run into the other fields.
    record(std::string("title=[") + utf8(title) + "]");
    recordf("focus_in_view %s %d", when, GetFocus() == controller->view->window ? 1 : 0);
    // IsIconic is tested first, so a window that is both minimized and zoomed is reported as
    // minimized.
    recordf("show_state %s %s", when, IsIconic(top) ? "minimized" : IsZoomed(top) ? "maximized" : "normal");
}

// Posts rather than runs, so each step starts only after the current message has been handled.
// Nothing is posted once every step has been taken.
void scheduleNextStep(mg_view_controller *controller)
{
    if (controller->nextStep < controller->script.size())
        PostMessageW(controller->view->window, runStepMessage, 0, 0);
}

// Each frame fills the view, raises the frame count and records whether the host's window is
// visible yet. That shows whether the host showed its window before or after the first frame.
void drawFrame(mg_view_controller *controller, HDC dc)
{
    RECT area{};
    GetClientRect(controller->view->window, &area);
    HBRUSH brush = CreateSolidBrush(RGB(16, 24, 40));
    FillRect(dc, &area, brush);
    DeleteObject(brush);

    ++controller->frames;
    const HWND top = topLevelOf(controller);
    recordf("frame %d top_visible=%d", controller->frames, top && IsWindowVisible(top) ? 1 : 0);

    mg_engine *engine = controller->engine.get();
    // The callback and its data are taken out before the call. Each callback set by the host
    // therefore runs once, and a new callback the host sets from inside it is kept for the next
    // frame.
    if (auto callback = std::exchange(engine->nextFrame, nullptr)) {
        callback(std::exchange(engine->nextFrameData, nullptr));
        const HWND shownTop = topLevelOf(controller);
        recordf("after_callback top_visible=%d", shownTop && IsWindowVisible(shownTop) ? 1 : 0);
        // Reaching this point means the host has reacted to a frame. Its window state is recorded
        // as "shown", and the script is started from here.
        recordWindow(controller, "shown");
        scheduleNextStep(controller);
    }
}

// Used for the first frame and for forced redraws, which come outside WM_PAINT and so need their
// own device context.
void drawFrame(mg_view_controller *controller)
{
    HDC dc = GetDC(controller->view->window);
    drawFrame(controller, dc);
    ReleaseDC(controller->view->window, dc);
}

// One scripted step, run from the message loop.
void runStep(mg_view_controller *controller)
{
    // Reads the step and advances nextStep before acting, so the scheduleNextStep call at the end
    // already sees the following step. A step name the code does not know is recorded and does
    // nothing else.
    const std::string step = controller->script[controller->nextStep++];
    const HWND top = topLevelOf(controller);
    recordf("step %s", step.c_str());
    if (step == "fontchange") {
        // Sent, not posted, so the host's handling, such as a font reload, is recorded before this
        // step's later lines.
        SendMessageW(top, WM_FONTCHANGE, 0, 0);
    } else if (step == "consume-size") {
        controller->consumeSize = true;
    } else if (step == "release-size") {
        controller->consumeSize = false;
    } else if (step == "grow" || step == "shrink") {
        RECT outer{};
        GetWindowRect(top, &outer);
        // For example, an 800 x 600 outer rectangle becomes 850 x 650 for grow and 750 x 550 for
        // shrink. The position is kept.
        const int delta = step == "grow" ? 50 : -50;
        SetWindowPos(top, nullptr, 0, 0, outer.right - outer.left + delta, outer.bottom - outer.top + delta,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        recordWindow(controller, step.c_str());
    } else if (step == "unfocus") {
        SetFocus(nullptr);
        // Takes the focus away from every window of the thread; the record shows that the view no
        // longer has it.
        recordf("focus_in_view unfocus %d", GetFocus() == controller->view->window ? 1 : 0);
    } else if (step == "activate") {
        // Tells the host's window that it has become inactive; the line after it records whether
        // the host answered by putting the focus into the view.
        SendMessageW(top, WM_ACTIVATE, WA_INACTIVE, 0);
        recordf("focus_in_view activate %d", GetFocus() == controller->view->window ? 1 : 0);
    } else if (step == "dpichanged") {
        // What Windows sends when the window is dragged to a 144 dpi monitor.
        RECT suggested{300, 200, 300 + 1920, 200 + 1080};
        // The suggested rectangle is a 1920 x 1080 window at 300, 200. The recordWindow call after
        // it shows whether the host took that rectangle and whether the view followed.
        SendMessageW(top, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
        recordWindow(controller, step.c_str());
    } else if (step == "close") {
        // Posted, so the host closes its window from its own loop after this step has returned.
        PostMessageW(top, WM_CLOSE, 0, 0);
    }
    scheduleNextStep(controller);
}

LRESULT CALLBACK viewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // The controller pointer is stored only after the view window exists. Messages that arrive
    // earlier, such as the first WM_PAINT, find null here and go to DefWindowProcW, which also
    // validates the paint region.
    auto *controller = reinterpret_cast<mg_view_controller *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_PAINT:
        if (controller) {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            drawFrame(controller, dc);
            EndPaint(window, &paint);
            return 0;
        }
        break;
    case drawFrameMessage:
        if (controller)
            drawFrame(controller);
        return 0;
    case runStepMessage:
        if (controller)
            runStep(controller);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Sees every message the thread's loop takes from its queue, WM_QUIT too:
// tells when the loop ends.
LRESULT CALLBACK messageHookProcedure(int code, WPARAM wparam, LPARAM lparam)
{
    // PM_REMOVE means the loop is actually taking the message, not peeking at it, so a WM_QUIT is
    // recorded once, with the exit code it carries in wParam.
    if (code == HC_ACTION && wparam == PM_REMOVE) {
        const auto *message = reinterpret_cast<const MSG *>(lparam);
        if (message->message == WM_QUIT)
            recordf("quit_retrieved exit_code=%d", static_cast<int>(message->wParam));
    }
    return CallNextHookEx(messageHook, code, wparam, lparam);
}

void registerClasses()
{
    // The classes are registered once per process; later view controllers reuse them.
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    WNDCLASSW view{};
    view.lpfnWndProc = &viewProcedure;
    view.hInstance = GetModuleHandleW(nullptr);
    view.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view.lpszClassName = viewClassName;
    RegisterClassW(&view);
    WNDCLASSW parking{};
    // The parking window needs no behaviour of its own, so its class uses the default window
    // procedure directly.
    parking.lpfnWndProc = &DefWindowProcW;
    parking.hInstance = GetModuleHandleW(nullptr);
    parking.lpszClassName = parkingClassName;
    RegisterClassW(&parking);
}

// Splits on commas and drops empty parts, so "grow,,close," gives the two steps grow and close.
std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, ',');)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// Only these six messages are recorded when they reach the top-level handler; any other message
// gets null and leaves no line.
const char *messageName(UINT message)
{
    switch (message) {
    case WM_FONTCHANGE:
        return "WM_FONTCHANGE";
    case WM_SIZE:
        return "WM_SIZE";
    case WM_ACTIVATE:
        return "WM_ACTIVATE";
    case WM_DPICHANGED:
        return "WM_DPICHANGED";
    case WM_CLOSE:
        return "WM_CLOSE";
    case WM_DESTROY:
        return "WM_DESTROY";
    }
    return nullptr;
}

} // namespace

extern "C" {

mg_engine *mg_engine_create(const mg_engine_project *project)
{
    // A struct_size smaller than this build's mg_engine_project means fields read below may be
    // missing, so such a project is refused before any of them is read.
    if (!project || project->struct_size < sizeof(mg_engine_project)) {
        record("engine_create invalid_project");
        return nullptr;
    }
    record("engine_create");
    // Whether the host's process has a console at this point: its parent's,
    // or one of its own.
    recordf("console=%d", GetConsoleCP() != 0 ? 1 : 0);
    record("assets=[" + utf8(project->assets_path) + "]");
    record("icu=[" + utf8(project->icu_data_path) + "]");
    record("application=[" + utf8(project->application_library_path) + "]");
    record(std::string("entry_point=[") + (project->entry_point_name ? project->entry_point_name : "(null)") + "]");
    recordf("argument_count=%d arguments_null=%d", project->entry_argument_count, project->entry_arguments ? 0 : 1);
    // Trusts entry_argument_count for the number of entries; a null array or a null entry is
    // recorded as "(null)".
    for (int i = 0; i < project->entry_argument_count; ++i)
        record("argument=["
               + std::string(project->entry_arguments && project->entry_arguments[i] ? project->entry_arguments[i]
                                                                                     : "(null)")
               + "]");
    recordf("options=%d,%d,%d,%d", project->reserved_options[0], project->reserved_options[1],
            project->reserved_options[2], project->reserved_options[3]);
    // The failure is injected only after the project has been recorded, so the record still shows
    // what the host passed in.
    if (environment(L"MOSSGATE_TEST_FAIL") == "engine") {
        record("engine_create failed");
        return nullptr;
    }
    return new mg_engine;
}

void mg_engine_destroy(mg_engine *engine)
{
    delete engine;
}

// A null engine gives a controller without an engine or a view. When MOSSGATE_TEST_FAIL is "view",
// the controller owns the engine but has no view. In every other case the view is created, parked
// and drawn once before return.
mg_view_controller *mg_view_controller_create(int width, int height, mg_engine *engine)
{
    recordf("view_controller_create width=%d height=%d engine=%d", width, height, engine ? 1 : 0);
    auto controller = std::make_unique<mg_view_controller>();
    if (!engine)
        return controller.release();
    // From here on the controller owns the engine, so destroying the controller deletes the engine
    // and its registrars.
    controller->engine.reset(engine);
    engine->controller = controller.get();
    if (environment(L"MOSSGATE_TEST_FAIL") == "view") {
        record("view_controller_create no_view");
        return controller.release();
    }

    registerClasses();
    // A child window needs a parent: the view waits in a hidden window of
    // its own until the host adopts it.
    controller->parking = CreateWindowExW(0, parkingClassName, L"", WS_OVERLAPPED, 0, 0, width, height, nullptr,
                                          nullptr, GetModuleHandleW(nullptr), nullptr);
    const HWND view = CreateWindowExW(0, viewClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                                      controller->parking, nullptr, GetModuleHandleW(nullptr), nullptr);
    // On failure the controller is returned without a view, so mg_view_controller_get_view gives
    // null.
    if (!controller->parking || !view) {
        record("view_controller_create window_failed");
        return controller.release();
    }
    // Stored before the first frame is drawn, so that later WM_PAINT, redraw and step messages
    // reach this controller.
    SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller.get()));
    controller->view = std::make_unique<mg_view>(mg_view{view});
    // The script is read once, when the controller is created; changing the variable later has no
    // effect on it.
    controller->script = split(environment(L"MOSSGATE_TEST_SCRIPT"));
    if (!messageHook)
        messageHook = SetWindowsHookExW(WH_GETMESSAGE, &messageHookProcedure, nullptr, GetCurrentThreadId());

    // The first frame comes at once: a host that sets its callback later and
    // forgets to ask for another frame never sees one.
    drawFrame(controller.get());
    return controller.release();
}

// Records whether the host's window still exists at teardown, then destroys the view before its
// parking window. Deleting the controller then frees the view, the engine and the engine's
// registrars.
void mg_view_controller_destroy(mg_view_controller *controller)
{
    if (!controller)
        return;
    const HWND top = topLevelOf(controller);
    recordf("view_controller_destroy top_alive=%d", top && IsWindow(top) ? 1 : 0);
    if (controller->view)
        DestroyWindow(controller->view->window);
    if (controller->parking)
        DestroyWindow(controller->parking);
    delete controller;
}

mg_engine *mg_view_controller_get_engine(mg_view_controller *controller)
{
    return controller ? controller->engine.get() : nullptr;
}

mg_view *mg_view_controller_get_view(mg_view_controller *controller)
{
    return controller ? controller->view.get() : nullptr;
}

// Recorded even for a null controller. The frame is posted, so it is drawn from the message loop
// after this call returns, not during it.
void mg_view_controller_force_redraw(mg_view_controller *controller)
{
    record("force_redraw");
    if (controller && controller->view)
        PostMessageW(controller->view->window, drawFrameMessage, 0, 0);
}

// Every named message is recorded, consumed or not. Only WM_SIZE is consumed, and only while a
// consume-size step is in effect; then *result is set to 0 and true is returned. Otherwise result
// is left untouched and false is returned.
bool mg_view_controller_handle_top_level_message(mg_view_controller *controller, mg_native_window window,
                                                 mg_message message, mg_wparam, mg_lparam, mg_lresult *result)
{
    (void)window;
    const bool consume = controller && controller->consumeSize && message == WM_SIZE;
    if (const char *name = messageName(message))
        recordf("message %s%s", name, consume ? " consumed" : "");
    if (consume)
        *result = 0;
    return consume;
}

mg_native_window mg_view_get_native_window(mg_view *view)
{
    return view ? view->window : nullptr;
}

// Returns the same registrar for repeated calls with one name. The recorded view_controller flag
// shows whether the host asked for registrars before or after it created the view controller.
mg_plugin_registrar *mg_engine_get_plugin_registrar(mg_engine *engine, const char *plugin_name)
{
    if (!engine || !plugin_name)
        return nullptr;
    recordf("registrar %s view_controller=%d", plugin_name, engine->controller ? 1 : 0);
    auto &slot = engine->registrars[plugin_name];
    if (!slot)
        slot = std::make_unique<mg_plugin_registrar>(mg_plugin_registrar{plugin_name});
    return slot.get();
}

// Records the registrar's plug-in name, the service name (empty when null) and 1 or 0 for whether
// a service object was given.
void mg_plugin_registrar_publish(mg_plugin_registrar *registrar, const char *service_name, void *service)
{
    recordf("publish %s %s %d", registrar ? registrar->name.c_str() : "(none)", service_name ? service_name : "",
            service ? 1 : 0);
}

// Recorded even for a null engine. A new callback replaces any pending one, and it runs after the
// next frame drawn.
void mg_engine_set_next_frame_callback(mg_engine *engine, mg_next_frame_callback callback, void *user_data)
{
    record("set_next_frame_callback");
    if (!engine)
        return;
    engine->nextFrame = callback;
    engine->nextFrameData = user_data;
}

void mg_engine_reload_system_fonts(mg_engine *)
{
    record("reload_system_fonts");
}

// Falls back to 96 when the query fails. Only the horizontal value is recorded and returned.
unsigned mg_get_dpi_for_monitor(mg_monitor monitor)
{
    UINT x = 96;
    UINT y = 96;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)))
        x = 96;
    recordf("dpi_query %u", x);
    return x;
}

// FILE_TYPE_CHAR marks a character device such as a console, so the record shows whether each
// stream points at a console when the host asks for the resync.
void mg_resync_output_streams(void)
{
    recordf("resync_output_streams stdout_console=%d stderr_console=%d",
            GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR ? 1 : 0,
            GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR ? 1 : 0);
    std::fflush(stdout);
    std::fflush(stderr);
}

} // extern "C"

// Process detach also comes when the library is freed, so "engine_unloaded" in the record marks
// the point where the engine library left the host.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH)
        record("engine_unloaded");
    return TRUE;
}
