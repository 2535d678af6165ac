/*
 * Keeps one record for the module behind one mutex: the record functions update it, and toJson
 * turns it into JSON under the same lock. The exported C function stores that text in a static
 * string with a mutex of its own and returns a pointer into it.
 */
#include "editor/webview/WebViewDiagnostics.h"

#include "platform/NoDestructor.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace velto
{

namespace
{
struct Record
{
    std::mutex lock;
    std::map<juce::String, juce::int64> fromPage, toPage;
    std::set<int> running;
    juce::int64 started = 0, killed = 0, failures = 0;
    juce::String lastFailure, lastHelperExit;
};

// Closing an editor records its helper's end, which a host may do at its own exit.
Record& record()
{
    static NoDestructor<Record> r;
    return *r;
}

juce::var counts (const std::map<juce::String, juce::int64>& map)
{
    // The var shares ownership of this reference-counted object, so the raw pointer needs no
    // delete.
    auto* object = new juce::DynamicObject();

    for (const auto& [name, count] : map)
        object->setProperty (name, count);

    return juce::var (object);
}
} // namespace

void WebViewDiagnostics::recordPageMessage (const juce::String& eventId, const juce::var& payload)
{
    auto key = eventId;

    // A call named "load" whose first argument is "preset" counts under "load:preset". Without a
    // string as first argument the name stands alone.
    if (eventId == "__juce__invoke")
    {
        key = payload.getProperty ("name", {}).toString();

        if (const auto* params = payload.getProperty ("params", {}).getArray();
            params != nullptr && !params->isEmpty() && params->getReference (0).isString())
            key << ":" << params->getReference (0).toString().substring (0, 64);
    }

    const std::scoped_lock lock (record().lock);
    // Names that agree in their first 128 characters share one count.
    ++record().fromPage[key.substring (0, 128)];
}

void WebViewDiagnostics::recordEventToPage (const juce::String& eventId)
{
    const std::scoped_lock lock (record().lock);
    ++record().toPage[eventId.substring (0, 128)];
}

void WebViewDiagnostics::recordHelperStarted (int processId)
{
    const std::scoped_lock lock (record().lock);
    ++record().started;
    record().running.insert (processId);
}

void WebViewDiagnostics::recordHelperEnded (int processId)
{
    const std::scoped_lock lock (record().lock);
    // Erasing an id that is not in the set changes nothing, so an end may be recorded twice. The
    // started count stays as it is.
    record().running.erase (processId);
}

void WebViewDiagnostics::recordHelperExit (const juce::String& how)
{
    const std::scoped_lock lock (record().lock);
    record().lastHelperExit = how;
}

void WebViewDiagnostics::recordHelperKilled()
{
    const std::scoped_lock lock (record().lock);
    ++record().killed;
}

void WebViewDiagnostics::recordFailure (const juce::String& reason)
{
    const std::scoped_lock lock (record().lock);
    ++record().failures;
    record().lastFailure = reason;
}

juce::String WebViewDiagnostics::toJson()
{
    auto* object = new juce::DynamicObject();
    // Held until the text is built, so that all values in one report belong to the same moment.
    const std::scoped_lock lock (record().lock);
    object->setProperty ("fromPage", counts (record().fromPage));
    object->setProperty ("toPage", counts (record().toPage));

    juce::Array<juce::var> running;

    for (auto id : record().running)
        running.add (id);

    object->setProperty ("helpersRunning", running);
    object->setProperty ("helpersStarted", record().started);
    object->setProperty ("helpersKilled", record().killed);
    object->setProperty ("lastHelperExit", record().lastHelperExit);
    object->setProperty ("failures", record().failures);
    object->setProperty ("lastFailure", record().lastFailure);
    return juce::JSON::toString (juce::var (object), true);
}

} // namespace velto

extern "C" __attribute__ ((visibility ("default"))) const char* velto_webview_diagnostics()
{
    struct Text
    {
        std::mutex lock;
        std::string text;
    };

    static velto::NoDestructor<Text> last;
    // Taken before the record's lock inside toJson. No other function can reach this mutex, so the
    // two locks are never taken in the opposite order.
    const std::scoped_lock guard (last->lock);
    last->text = velto::WebViewDiagnostics::toJson().toStdString();
    // The pointer refers to the stored text, which the next call replaces, so a caller must copy
    // it before then.
    return last->text.c_str();
}
