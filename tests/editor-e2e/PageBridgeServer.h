#pragma once

#include "editor/webview/HeadlessWebViewBackend.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace velto::test
{
/** Serves one headless web view to a real browser on 127.0.0.1.

    GET of any path answers from the view's resource provider; "/__velto/init.js" is the
    view's own user script followed by a transport that posts the bridge's messages to
    "/__velto/post" and polls "/__velto/events" for what the native side emitted.
    "/__velto/quit" ends the message loop. Every request is handled on the message thread. */
class PageBridgeServer : private juce::Thread
{
public:
    explicit PageBridgeServer (HeadlessWebViewBackend& backendToServe);
    ~PageBridgeServer() override;

    /** Listens on an ephemeral port of 127.0.0.1; false when no socket could be bound. */
    bool start();
    int getPort() const noexcept { return port; }

private:
    struct Response
    {
        int status = 200;
        juce::String mimeType{"text/plain"};
        juce::MemoryBlock body;
    };

    void run() override;
    void serve (std::unique_ptr<juce::StreamingSocket> connection);
    Response respond (const juce::String& method, const juce::String& target, const juce::String& body);
    juce::String takeEvents();

    HeadlessWebViewBackend& backend;
    juce::StreamingSocket listener;
    juce::ThreadPool connections{16}; // browsers keep a few idle connections open
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (PageBridgeServer)
};
} // namespace velto::test
