/*
 * Tests WebBrowserComponent inside the process, with HeadlessWebViewBackend playing the page. The
 * fixture's factory makes new components use that backend, and the tests then act as the page by
 * posting calls, events, navigations and resource requests, and look at the events that came back.
 * Most replies arrive before the posting call returns; only a completion from another thread needs
 * the message loop.
 */
#include "editor/webview/BridgeScript.h"
#include "editor/webview/HeadlessWebViewBackend.h"
#include "editor/webview/WebBrowserComponent.h"

#include <gtest/gtest.h>

#include <thread>

namespace juce
{
// The framework's own loop step (message loops are otherwise compiled out).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using velto::HeadlessWebViewBackend;
using velto::WebBrowserComponent;

// Notes the address before deciding on it, so refused navigations are recorded too. Only addresses
// below the resource provider's root are let through.
struct RecordingBrowser : WebBrowserComponent
{
    using WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& url) override
    {
        navigations.add (url);
        return url.startsWith (getResourceProviderRoot());
    }

    void newWindowAttemptingToLoad (const juce::String& url) override { newWindows.add (url); }

    juce::StringArray navigations, newWindows;
};

class WebView : public testing::Test
{
protected:
    // "echo" completes at once with its whole argument list, so the result is an array whatever
    // was passed: a call with 1 gives [1], and a call without arguments gives [].
    static WebBrowserComponent::Options echoOptions()
    {
        return WebBrowserComponent::Options{}
            .withNativeIntegrationEnabled()
            .withInitialisationData ("veltoEq", "1")
            .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args, auto completion)
                                 { completion (juce::var (args)); });
    }

    static HeadlessWebViewBackend& headless (WebBrowserComponent& browser)
    {
        return dynamic_cast<HeadlessWebViewBackend&> (browser.getBackend());
    }

    // The var takes shared ownership of the new object, so nothing has to delete it.
    static juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
    {
        auto* o = new juce::DynamicObject();

        for (const auto& [name, value] : members)
            o->setProperty (name, value);

        return juce::var (o);
    }

    // Lives as long as the test, because a component takes its backend from the factory in place
    // when it is built.
    velto::WebViewBackend::ScopedFactory factory{HeadlessWebViewBackend::makeFactory()};
};

TEST_F (WebView, InitialisationDataAndBridgeFormTheUserScript)
{
    const auto options = WebBrowserComponent::Options{}
                             .withNativeIntegrationEnabled()
                             .withInitialisationData ("veltoEq", "first")
                             .withInitialisationData ("veltoEq", 2)
                             .withInitialisationData ("other", true);

    const auto data = options.getInitialisationData();
    ASSERT_TRUE (data["veltoEq"].isArray());
    // Values given under one key are collected in the order they were added, and a key with a
    // single value still holds an array. Page code can thus read both in the same way.
    EXPECT_EQ (juce::JSON::toString (data, true), R"({"veltoEq": ["first", 2], "other": [true]})");

    WebBrowserComponent browser{options};
    const auto script = headless (browser).getUserScript();
    EXPECT_TRUE (script.startsWith ("window.__JUCE__ = { initialisationData: JSON.parse("));
    // The data sits inside a string literal that the script passes to JSON.parse, hence the
    // backslash before each quote.
    EXPECT_TRUE (script.contains (R"(\"veltoEq\": [\"first\", 2])"));
    EXPECT_TRUE (script.endsWith (velto::BridgeScript::getBridgeText()));
    EXPECT_TRUE (velto::BridgeScript::getBridgeText().contains ("emitByBackend"));

    // Options are values: the copy taken before more data was added is unchanged.
    const auto base = WebBrowserComponent::Options{}.withInitialisationData ("a", 1);
    const auto more = base.withInitialisationData ("a", 2);
    EXPECT_EQ (base.getInitialisationData()["a"].size(), 1);
    EXPECT_EQ (more.getInitialisationData()["a"].size(), 2);
}

TEST_F (WebView, WithoutNativeIntegrationThereIsNoBridge)
{
    int calls = 0;
    WebBrowserComponent browser{WebBrowserComponent::Options{}.withNativeFunction (
        "f", [&] (const auto&, auto completion) { ++calls, completion ({}); })};
    // The view is shown so that being hidden cannot explain the missing event; what remains is
    // that native integration was not enabled. The registered function alone does not make it
    // callable.
    browser.setVisible (true);

    EXPECT_TRUE (headless (browser).getUserScript().isEmpty());
    headless (browser).invokeFromPage ("f", juce::Array<juce::var>(), 1);
    browser.emitEventIfBrowserIsVisible ("x", 1);
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (headless (browser).getEvents().empty());
}

TEST_F (WebView, NativeCallsAreCompletedWithTheirResultId)
{
    WebBrowserComponent browser{echoOptions()};
    auto& page = headless (browser);

    // The id given with the call returns as promiseId, which is how the page can match a result to
    // its promise. Here 7 comes back with both arguments in their original order.
    page.invokeFromPage ("echo", juce::Array<juce::var> (juce::var ("initialize"), object ({{"a", 1}})), 7);

    const auto completions = page.getEvents ("__juce__complete");
    ASSERT_EQ (completions.size(), 1u);
    EXPECT_EQ (juce::JSON::toString (completions[0].payload, true),
               R"({"promiseId": 7, "result": ["initialize", {"a": 1}]})");
}

TEST_F (WebView, CallsOfEveryShape)
{
    struct Case
    {
        const char* name;
        const char* posted;
        const char* completion; // empty: none
    };

    // A call with an unusable "params" still runs, with no arguments, because the page waits for
    // its result id. The id is returned as it came, even as a text. Where no registered function
    // can be determined, or the message is not a proper invoke event, nothing is sent back.
    const Case cases[] = {
        {"params not an array",
         R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":{"0":1},"resultId":1}})",
         R"({"promiseId": 1, "result": []})"},
        {"params missing", R"({"eventId":"__juce__invoke","payload":{"name":"echo","resultId":2}})",
         R"({"promiseId": 2, "result": []})"},
        {"params a text",
         R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":"ab","resultId":3}})",
         R"({"promiseId": 3, "result": []})"},
        {"result id a text",
         R"({"eventId":"__juce__invoke","payload":{"name":"echo","params":[],"resultId":"x"}})",
         R"({"promiseId": "x", "result": []})"},
        {"unknown function",
         R"({"eventId":"__juce__invoke","payload":{"name":"nope","params":[],"resultId":4}})", ""},
        {"name not a text", R"({"eventId":"__juce__invoke","payload":{"name":5,"params":[],"resultId":5}})",
         ""},
        {"payload an array", R"({"eventId":"__juce__invoke","payload":[1,2]})", ""},
        {"not JSON", R"({"eventId":"__juce__invoke",)", ""},
        {"an array", R"([1,2,3])", ""},
        {"event id missing", R"({"payload":{"name":"echo","params":[],"resultId":6}})", ""},
        {"event id a number", R"({"eventId":3,"payload":{}})", ""},
        {"empty text", "", ""},
    };

    for (const auto& c : cases)
    {
        // A new component for each case, so that completions of earlier cases are not counted
        // again.
        WebBrowserComponent browser{echoOptions()};
        auto& page = headless (browser);
        page.postFromPage (c.posted);

        const auto completions = page.getEvents ("__juce__complete");

        if (juce::String (c.completion).isEmpty())
        {
            EXPECT_TRUE (completions.empty()) << c.name;
        }
        else
        {
            ASSERT_EQ (completions.size(), 1u) << c.name;
            EXPECT_EQ (juce::JSON::toString (completions[0].payload, true), c.completion) << c.name;
        }
    }
}

// Unlike events, completions also reach a hidden page. The first result wins across all copies of
// a completion: "done" is delivered, and "again" from the copy is ignored.
TEST_F (WebView, CompletionsAreDeliveredOnceEvenLateAndHidden)
{
    WebBrowserComponent::NativeFunctionCompletion kept;
    auto browser = std::make_unique<WebBrowserComponent> (
        WebBrowserComponent::Options{}.withNativeIntegrationEnabled().withNativeFunction (
            "later", [&] (const auto&, auto completion) { kept = std::move (completion); }));
    auto& page = headless (*browser);
    ASSERT_FALSE (browser->isVisible());

    page.invokeFromPage ("later", juce::Array<juce::var>(), 1);
    EXPECT_TRUE (page.getEvents().empty());

    ASSERT_TRUE (kept != nullptr);
    auto copy = kept;
    kept ("done");
    copy ("again");
    ASSERT_EQ (page.getEvents ("__juce__complete").size(), 1u);
    EXPECT_EQ (page.getEvents()[0].payload["result"], juce::var ("done"));

    // A call still in flight when the view closes is dropped without harm.
    page.invokeFromPage ("later", juce::Array<juce::var>(), 2);
    // From here on `page` refers to a destroyed backend and must not be used. The completion may
    // still be called, and must notice that its view is gone.
    browser.reset();
    kept ("too late");
}

// The thread is detached and holds its own copy of the completion, so it depends on no local of
// the test. The event list is read on the message thread only, where the reply is also delivered.
TEST_F (WebView, CompletionFromAnotherThreadArrivesOnTheMessageThread)
{
    WebBrowserComponent browser{
        WebBrowserComponent::Options{}.withNativeIntegrationEnabled().withNativeFunction (
            "worker",
            [] (const auto&, auto completion) { std::thread ([completion] { completion (42); }).detach(); })};
    auto& page = headless (browser);
    page.invokeFromPage ("worker", juce::Array<juce::var>(), 9);

    // The ceiling only guards against hanging: the reply comes when the worker gets to run.
    for (const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
         page.getEvents().empty() && juce::Time::getMillisecondCounterHiRes() < end;)
    {
        // Delivery needs this loop to run, so merely sleeping until the deadline would never show
        // the reply.
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    ASSERT_EQ (page.getEvents ("__juce__complete").size(), 1u);
    EXPECT_EQ (page.getEvents()[0].payload["result"], juce::var (42));
}

// An event sent to a hidden view is dropped and not kept for later: after the view is shown, only
// n = 2 arrives. A caller that needs the page to know the current state has to send it again.
TEST_F (WebView, EventsReachThePageOnlyWhileVisible)
{
    WebBrowserComponent browser{echoOptions()};
    auto& page = headless (browser);

    browser.emitEventIfBrowserIsVisible ("veltoFrame", object ({{"n", 1}}));
    EXPECT_TRUE (page.getEvents().empty());

    browser.setVisible (true);
    browser.emitEventIfBrowserIsVisible ("veltoFrame", object ({{"n", 2}}));
    ASSERT_EQ (page.getEvents().size(), 1u);
    EXPECT_EQ (page.getEvents()[0].id, "veltoFrame");
    EXPECT_EQ (page.getEvents()[0].payload["n"], juce::var (2));
}

TEST_F (WebView, PageEventsReachTheirListeners)
{
    juce::Array<juce::var> heard;
    WebBrowserComponent browser{
        WebBrowserComponent::Options{}.withNativeIntegrationEnabled().withEventListener (
            "ping", [&] (const juce::var& payload) { heard.add (payload); })};
    auto& page = headless (browser);

    // Only the two "ping" events are heard, as nobody listens for "pong". The second has no
    // payload, and its listener is still called, with a void value.
    page.emitFromPage ("ping", 1);
    page.emitFromPage ("pong", 2);
    page.postFromPage (R"({"eventId":"ping"})");
    ASSERT_EQ (heard.size(), 2);
    EXPECT_EQ (heard[0], juce::var (1));
    EXPECT_TRUE (heard[1].isVoid());
}

TEST_F (WebView, NavigationsAndNewWindowsGoToTheComponent)
{
    RecordingBrowser browser{echoOptions()};
    auto& page = headless (browser);

    browser.goToURL (WebBrowserComponent::getResourceProviderRoot());
    EXPECT_EQ (page.getCurrentUrl(), "juce://juce.backend/");
    // A refused navigation leaves the current address as it was, although the component was asked
    // about it.
    EXPECT_FALSE (page.navigate ("https://example.com/"));
    EXPECT_EQ (page.getCurrentUrl(), "juce://juce.backend/");
    EXPECT_EQ (browser.navigations, juce::StringArray ("juce://juce.backend/", "https://example.com/"));

    page.requestNewWindow ("https://example.com/popup");
    EXPECT_EQ (browser.newWindows, juce::StringArray ("https://example.com/popup"));
}

TEST_F (WebView, ResourceRequestsReachTheProviderAsPaths)
{
    juce::StringArray asked;
    const auto provider = [&] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource>
    {
        asked.add (path);

        // The provider gets the query along with the path, so an exact comparison with
        // "/index.html" would fail for "/index.html?v=2".
        if (path.startsWith ("/index.html"))
            return WebBrowserComponent::Resource{{std::byte{'h'}, std::byte{'i'}}, "text/html"};

        return std::nullopt;
    };

    WebBrowserComponent browser{echoOptions().withResourceProvider (provider)};
    auto& page = headless (browser);

    const auto found = page.requestResource ("juce://juce.backend/index.html?v=2");
    ASSERT_TRUE (found.has_value());
    EXPECT_EQ (found->mimeType, "text/html");
    EXPECT_EQ (found->data.size(), 2u);
    EXPECT_FALSE (page.requestResource ("juce://juce.backend/").has_value());
    EXPECT_FALSE (page.requestResource ("juce://elsewhere/index.html").has_value());
    // Three requests but two questions: the one for another host is refused before it reaches the
    // provider. The bare root is asked for as "/", not as an empty path.
    EXPECT_EQ (asked, juce::StringArray ("/index.html?v=2", "/"));

    WebBrowserComponent withoutProvider{echoOptions()};
    EXPECT_FALSE (headless (withoutProvider).requestResource ("juce://juce.backend/index.html").has_value());
}

TEST_F (WebView, JsonForThePageSpellsEveryControlCharacterAsJsonDoes)
{
    // The framework writes U+0007 as \a, which JSON.parse refuses.
    const auto text = juce::String::charToString (7) + "\\a" + juce::String::charToString (0x4e2d);
    EXPECT_EQ (velto::BridgeScript::toJson (text), R"("\u0007\\a\u4e2d")");
}

} // namespace
