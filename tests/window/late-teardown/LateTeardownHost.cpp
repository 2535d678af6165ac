// A host that is not built on the framework, as the VST3 SDK's editor host is: it loads the
// module through its raw entry points, opens the editor in an X window of its own with a run
// loop of its own, keeps all of it in a static object and leaves through exit() with the view
// still attached. The module's statics are then destroyed before that object (the module was
// loaded after it was made), whose destructor closes the view and releases the plug-in as the
// SDK's host does.
//
// Usage: velto-late-teardown-host <module.so>. Once the pages have initialised it resizes the
// view to 1200 x 900, prints "helper <pid>" for each web-view helper it started and exits with
// status 0.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Steinberg;

namespace
{
// Bounds only the wait for the pages in main. It is checked between run loop turns, so giving up
// can come a little later than this.
constexpr auto patience = std::chrono::seconds (120);

/** The host side of a COM object: lives as long as the host does, so counting is moot. */
#define VELTO_HOST_OBJECT                                                                                    \
    uint32 PLUGIN_API addRef() override                                                                      \
    {                                                                                                        \
        return 1;                                                                                            \
    }                                                                                                        \
    uint32 PLUGIN_API release() override                                                                     \
    {                                                                                                        \
        return 1;                                                                                            \
    }

// One object serves as context for both the component and the controller, so it must outlive the
// terminate() call of each.
class HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        // The size is in bytes and takes in the closing zero: 18 characters and the zero are 19
        // units of 2 bytes, 38 bytes of the 256 in a String128.
        const char16_t text[] = u"Late teardown host";
        std::memcpy (name, text, sizeof (text));
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        // The host makes no objects for the module, whatever class is asked for. The out pointer
        // is cleared first, so a caller that skips the result still sees null.
        return kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) ||
            FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
        {
            *obj = this;
            // There is a single line of base classes here, so the same pointer is right for both
            // ids; Frame, with two bases, has to cast.
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    VELTO_HOST_OBJECT
};

/** The view's frame, with the run loop through which the module has its descriptors served. */
class Frame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* rect) override
    {
        // The view's wish is granted at once: onSize() runs inside the view's own call, so the
        // view must expect to be re-entered.
        return view != nullptr && rect != nullptr ? view->onSize (rect) : kInvalidArgument;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        // One handler may be listed with several descriptors, each as its own entry.
        handlers.push_back ({handler, fd});
        return kResultOk;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        // Matches by handler alone, so all the descriptors registered for it go together.
        handlers.erase (std::remove_if (handlers.begin(), handlers.end(),
                                        [handler] (const auto& entry) { return entry.first == handler; }),
                        handlers.end());
        return kResultOk;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        // Keyed by handler: registering it again replaces the interval and starts the wait afresh.
        // The first call comes one interval from now, not at once.
        timers[handler] = {ms, std::chrono::steady_clock::now() + std::chrono::milliseconds (ms)};
        return kResultOk;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (handler);
        return kResultOk;
    }

    /** One turn: waits for a descriptor or the next timer, then serves what is due. */
    void runOnce()
    {
        std::vector<pollfd> fds;

        // Built anew each turn, because callbacks may have added or removed handlers since the
        // last one.
        for (const auto& [handler, fd] : handlers)
            fds.push_back ({fd, POLLIN, 0});

        // The upper limit of a turn, so that main gets to look at the pages and the X queue even
        // when nothing happens. A timer due in 30 ms shortens the wait to 30; an overdue one is
        // clamped to 0, since a negative timeout would make poll() wait without end.
        auto wait = std::chrono::milliseconds (100);
        const auto now = std::chrono::steady_clock::now();

        for (const auto& [handler, timer] : timers)
            wait = std::min (wait, std::chrono::duration_cast<std::chrono::milliseconds> (std::max (
                                       timer.due - now, std::chrono::steady_clock::duration::zero())));

        ::poll (fds.data(), (nfds_t)fds.size(), (int)wait.count());

        // Any returned event counts, so a hang-up or error reaches the handler as well as readable
        // data. The inner loop walks a copy because onFDIsSet() may register or unregister
        // handlers, which would invalidate iterators into the real list.
        for (const auto& fd : fds)
            if (fd.revents != 0)
                for (const auto& [handler, registered] : std::vector (handlers))
                    if (registered == fd.fd)
                        handler->onFDIsSet (fd.fd);

        // Also a copy, as callbacks may change the map. The count() check looks in the real map,
        // so a timer removed by an earlier callback of this turn is not called.
        for (auto& [handler, timer] : std::map (timers))
            if (std::chrono::steady_clock::now() >= timer.due && timers.count (handler) != 0)
            {
                // Set before the callback: done afterwards, the [] would put back a timer that had
                // just unregistered itself. Counting from now means missed turns are not made up:
                // a 10 ms timer served 35 ms late fires once, then again 10 ms later.
                timers[handler].due =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds (timer.interval);
                handler->onTimer();
            }
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // FUnknown is reachable through both bases, so one of them has to be picked; the cast
        // matters because the caller gets a bare void* and uses it as exactly that interface.
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) ||
            FUnknownPrivate::iidEqual (iid, IPlugFrame::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }

        // This is how the module finds the run loop: it asks the frame it was given.
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    VELTO_HOST_OBJECT

private:
    struct Timer
    {
        Linux::TimerInterval interval = 0;
        std::chrono::steady_clock::time_point due;
    };

    // Plain pointers to the module's objects; no reference is taken on them here or in the timers.
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
    std::map<Linux::ITimerHandler*, Timer> timers;
};

// A non-null result carries the reference that queryInterface() added, which the caller has to
// release. Null stands for both a null object and an interface it lacks.
template <typename Interface>
Interface* query (FUnknown* object)
{
    void* result = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &result) == kResultOk
               ? static_cast<Interface*> (result)
               : nullptr;
}

/** Everything the host holds; made before main, so destroyed after the module's statics. */
struct HostedEditor
{
    // Undoes main's steps from the last to the first. Each part is checked for null, as main can
    // return through fail() with only some of them made.
    ~HostedEditor()
    {
        if (view != nullptr)
        {
            // The frame is taken away only after removed(), so the view can still reach the run
            // loop to unregister its handlers while it detaches.
            view->removed();
            view->setFrame (nullptr);
            view->release();
        }

        // The same condition as for connecting, so the two sides are parted only if they were
        // joined.
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }

        // These references came from query() and are separate from those on the component and
        // controller below.
        for (auto* connection : {componentConnection, controllerConnection})
            if (connection != nullptr)
                connection->release();

        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }

        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }

        if (factory != nullptr)
            factory->release();

        // The last call into the module, so every object taken from it has to be released by now.
        if (moduleExit != nullptr)
            moduleExit();

        // Closing the connection also destroys the window made through it, so this waits until the
        // view has left that window.
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Held by value: members are destroyed after the destructor's body, so the module can call the
    // host and the frame throughout the teardown.
    HostApplication host;
    Frame frame;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentConnection = nullptr;
    Vst::IConnectionPoint* controllerConnection = nullptr;
    IPlugView* view = nullptr;
    bool (*moduleExit)() = nullptr;
    Display* display = nullptr;
};

// Has to be static: std::exit() does not destroy main's local objects, but it does destroy this
// one.
HostedEditor hosted;

// Returns the status for main to return, so the teardown of whatever was made still runs.
int fail (const char* what)
{
    std::fprintf (stderr, "late-teardown host: %s\n", what);
    return 2;
}

std::vector<int> helperChildren()
{
    std::vector<int> found;
    const auto self = std::to_string (::getpid());

    if (auto* proc = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (proc))
        {
            // Entries such as "self" or "meminfo" convert to 0 and are skipped; process folders
            // have positive numbers.
            if (std::atoi (entry->d_name) <= 0)
                continue;

            std::ifstream stat (std::string ("/proc/") + entry->d_name + "/stat");
            std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
            const auto close = text.rfind (')');

            // A process that ended meanwhile gives an empty text and is skipped. Linux keeps only
            // 15 characters of a process name, hence the shortened one without a closing bracket.
            if (close == std::string::npos || text.find ("(velto-webview-h") == std::string::npos)
                continue;

            // After the name: the state, then the parent's id.
            char state = 0;
            int parent = 0;

            // Reading starts after the last bracket, as a name may itself hold spaces or brackets.
            // From "4242 (velto-webview-h) S 4200 ..." it takes state S and parent 4200, so 4242
            // is listed if this host is 4200.
            if (std::sscanf (text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
                std::to_string (parent) == self)
                found.push_back (std::atoi (entry->d_name));
        }

        ::closedir (proc);
    }

    return found;
}

bool pagesInitialised (void* module)
{
    using Diagnostics = const char* (*)();
    const auto diagnostics = reinterpret_cast<Diagnostics> (::dlsym (module, "velto_webview_diagnostics"));
    // A module without this export counts as not initialised, so main's wait then ends by its time
    // limit.
    return diagnostics != nullptr && std::strstr (diagnostics(), "\"velto:initialize\"") != nullptr;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return fail ("usage: velto-late-teardown-host <module.so>");

    hosted.display = XOpenDisplay (nullptr);

    if (hosted.display == nullptr)
        return fail ("no X display");

    // On a desktop the window manager has made these before the module opens its own display;
    // the framework only looks them up, and a property set with a missing one is an X error that
    // ends the process.
    for (const auto* atom :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
          "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS"})
        XInternAtom (hosted.display, atom, False);

    // Atoms belong to the server, not to a connection, so the module finds them through its own
    // display.
    XSync (hosted.display, False);

    auto* module = ::dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);

    if (module == nullptr)
        return fail (::dlerror());

    using ModuleEntry = bool (*) (void*);
    using GetFactory = IPluginFactory* (*)();
    const auto entry = reinterpret_cast<ModuleEntry> (::dlsym (module, "ModuleEntry"));
    const auto getFactory = reinterpret_cast<GetFactory> (::dlsym (module, "GetPluginFactory"));
    hosted.moduleExit = reinterpret_cast<bool (*)()> (::dlsym (module, "ModuleExit"));

    // The order counts: the module's entry must have succeeded before the factory is asked for.
    if (entry == nullptr || getFactory == nullptr || !entry (module) ||
        (hosted.factory = getFactory()) == nullptr)
        return fail ("no factory");

    // Stops at the first audio effect class that yields a component; a class that fails leaves the
    // pointer null and the search goes on.
    for (int32 i = 0; i < hosted.factory->countClasses() && hosted.component == nullptr; ++i)
    {
        PClassInfo info{};

        if (hosted.factory->getClassInfo (i, &info) == kResultOk &&
            std::strcmp (info.category, kVstAudioEffectClass) == 0)
            hosted.factory->createInstance (info.cid, Vst::IComponent::iid,
                                            reinterpret_cast<void**> (&hosted.component));
    }

    if (hosted.component == nullptr || hosted.component->initialize (&hosted.host) != kResultOk)
        return fail ("no component");

    TUID controllerId;

    if (hosted.component->getControllerClassId (controllerId) != kResultOk ||
        hosted.factory->createInstance (controllerId, Vst::IEditController::iid,
                                        reinterpret_cast<void**> (&hosted.controller)) != kResultOk ||
        hosted.controller->initialize (&hosted.host) != kResultOk)
        return fail ("no controller");

    hosted.componentConnection = query<Vst::IConnectionPoint> (hosted.component);
    hosted.controllerConnection = query<Vst::IConnectionPoint> (hosted.controller);

    if (hosted.componentConnection != nullptr && hosted.controllerConnection != nullptr)
    {
        hosted.componentConnection->connect (hosted.controllerConnection);
        hosted.controllerConnection->connect (hosted.componentConnection);
    }

    hosted.view = hosted.controller->createView (Vst::ViewType::kEditor);

    if (hosted.view == nullptr ||
        hosted.view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return fail ("no editor view");

    ViewRect size{};
    hosted.view->getSize (&size);
    // X refuses a window with a zero side, so an empty size becomes 1 x 1.
    const auto window = XCreateSimpleWindow (hosted.display, DefaultRootWindow (hosted.display), 0, 0,
                                             (unsigned)std::max (1, size.getWidth()),
                                             (unsigned)std::max (1, size.getHeight()), 0, 0, 0);
    XMapWindow (hosted.display, window);
    // Sends the requests still buffered here; the module's own connection could not use a window
    // the server has not heard of.
    XFlush (hosted.display);
    // Before attached(), so that the view has a run loop to register with while it attaches.
    hosted.view->setFrame (&hosted.frame);

    if (hosted.view->attached (reinterpret_cast<void*> (window), kPlatformTypeX11EmbedWindowID) != kResultOk)
        return fail ("the view did not attach");

    const auto end = std::chrono::steady_clock::now() + patience;

    while (!pagesInitialised (module))
    {
        if (std::chrono::steady_clock::now() > end)
            return fail ("the pages never initialised");

        // The pages depend on this: the module's descriptors and timers are served nowhere else.
        hosted.frame.runOnce();

        // The events are read only to empty the queue; the host acts on none of them.
        while (XPending (hosted.display) > 0)
        {
            XEvent event;
            XNextEvent (hosted.display, &event);
        }
    }

    // A host resize leaves a preferences save pending, which the editor's end performs.
    ViewRect resized{0, 0, 1200, 900};
    hosted.view->onSize (&resized);

    // Listed while the view is still attached, before the teardown can end the helpers.
    for (const auto helper : helperChildren())
        std::printf ("helper %d\n", helper);

    // Done before the teardown, so the lines are out even if a destructor crashes.
    std::fflush (stdout);
    std::exit (0);
}
