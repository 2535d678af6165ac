/*
 * Serves the editor's page and its script bridge to a browser over a small HTTP server on the
 * local machine. One thread accepts connections and gives each to a pool job, which reads a single
 * request, has it answered on the message thread and writes the reply. Page messages arrive as
 * posts, and events for the page are collected by polling. Every other path is looked up among the
 * backend's resources.
 */
#include "tests/editor-e2e/PageBridgeServer.h"

#include "editor/webview/BridgeScript.h"

namespace velto::test
{
namespace
{
// Limits each single wait for the socket, not the request as a whole.
constexpr int readTimeoutMs = 5000;
// Checked before each further read, so the buffer may pass it by up to one read of 8192 bytes.
constexpr int maxHeaderBytes = 65536;
constexpr int maxBodyBytes = 1 << 20;

// Carries the bridge over HTTP: posts in call order, and a poll for emitted events.
const char* const transportScript = R"(
(function () {
  'use strict';
  if (window.top !== window || window.__veltoBridgePost) return;
  var queue = Promise.resolve();
  window.__veltoBridgePost = function (text) {
    queue = queue.then(function () {
      return fetch('/__velto/post', { method: 'POST', body: text, cache: 'no-store' });
    }).catch(function () {});
  };
  function poll() {
    fetch('/__velto/events', { cache: 'no-store' })
      .then(function (response) { return response.json(); })
      .then(function (events) {
        events.forEach(function (event) {
          window.__JUCE__.backend.emitByBackend(event.id, JSON.stringify(event.payload));
        });
        setTimeout(poll, 10);
      }, function () { setTimeout(poll, 100); });
  }
  poll();
})();
)";

juce::String statusText (int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 404:
        return "Not Found";
    default:
        return "Method Not Allowed";
    }
}

// Returns the index of the blank line's first byte, or -1 while the header is incomplete. Fourteen
// bytes of request line followed directly by the blank line give 14. The sum in the loop condition
// keeps data shorter than four bytes from wrapping the unsigned size.
int findHeaderEnd (const juce::MemoryBlock& data)
{
    const auto* bytes = static_cast<const char*> (data.getData());

    for (size_t i = 0; i + 3 < data.getSize(); ++i)
        if (bytes[i] == '\r' && bytes[i + 1] == '\n' && bytes[i + 2] == '\r' && bytes[i + 3] == '\n')
            return static_cast<int> (i);

    return -1;
}

// Appends whatever has arrived, up to one buffer. A timeout, an error and a connection closed by
// the browser all return false.
bool readSome (juce::StreamingSocket& socket, juce::MemoryBlock& into)
{
    if (socket.waitUntilReady (true, readTimeoutMs) != 1)
        return false;

    char buffer[8192];
    const auto n = socket.read (buffer, static_cast<int> (sizeof (buffer)), false);

    if (n <= 0)
        return false;

    into.append (buffer, static_cast<size_t> (n));
    return true;
}
bool writeAll (juce::StreamingSocket& socket, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);

    while (size > 0)
    {
        if (socket.waitUntilReady (false, readTimeoutMs) != 1)
            return false;

        // A socket may take fewer bytes than offered, so the pointer and the remainder advance by
        // the count actually written. An empty body never enters the loop and counts as written.
        const auto n = socket.write (bytes, static_cast<int> (std::min (size, static_cast<size_t> (65536))));

        if (n <= 0)
            return false;

        bytes += n;
        size -= static_cast<size_t> (n);
    }

    return true;
}
} // namespace

PageBridgeServer::PageBridgeServer (HeadlessWebViewBackend& backendToServe)
    : juce::Thread ("page bridge server"), backend (backendToServe)
{
}

// The order matters: closing the listener ends the wait in run, stopping the thread means no
// further job is added, and only then are the remaining jobs removed. The jobs use this object.
PageBridgeServer::~PageBridgeServer()
{
    listener.close();
    stopThread (2000);
    connections.removeAllJobs (true, 6000);
}

bool PageBridgeServer::start()
{
    // Port 0 lets the system choose a free port, which is read back below. The loopback address
    // keeps the server unreachable from other machines.
    if (!listener.createListener (0, "127.0.0.1"))
        return false;

    port = listener.getBoundPort();
    startThread();
    return port > 0;
}

void PageBridgeServer::run()
{
    while (!threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> connection (listener.waitForNextConnection());

        // Closing the listener makes the wait return null, which ends the thread.
        if (connection == nullptr)
            break;

        // The pool stores its job as a copyable function, and a unique_ptr cannot be copied. The
        // shared holder makes the capture copyable, and serve then takes the socket out of it.
        auto shared = std::make_shared<std::unique_ptr<juce::StreamingSocket>> (std::move (connection));
        connections.addJob ([this, shared] { serve (std::move (*shared)); });
    }
}

// Handles one request per connection. An early return sends no reply; the socket is closed when
// its owner goes out of scope.
void PageBridgeServer::serve (std::unique_ptr<juce::StreamingSocket> connection)
{
    juce::MemoryBlock raw;
    auto headerEnd = -1;

    while ((headerEnd = findHeaderEnd (raw)) < 0)
        if (raw.getSize() > maxHeaderBytes || !readSome (*connection, raw))
            return;

    const auto head = juce::String::fromUTF8 (static_cast<const char*> (raw.getData()), headerEnd);
    const auto lines = juce::StringArray::fromLines (head);
    const auto requestLine = juce::StringArray::fromTokens (lines[0], " ", "");
    // Stays 0 when the header is missing, so a plain GET waits for no body. If the header occurs
    // twice, the last one counts.
    auto contentLength = 0;

    for (const auto& line : lines)
        if (line.startsWithIgnoreCase ("content-length:"))
            contentLength = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();

    if (requestLine.size() < 2 || contentLength < 0 || contentLength > maxBodyBytes)
        return;

    // Skips the four bytes of the blank line: a header end at 14 puts the body at 18.
    const auto bodyStart = static_cast<size_t> (headerEnd + 4);

    // The first reads may already have brought part of the body, so only the rest is awaited.
    while (raw.getSize() < bodyStart + static_cast<size_t> (contentLength))
        if (!readSome (*connection, raw))
            return;

    const auto body =
        juce::String::fromUTF8 (static_cast<const char*> (raw.getData()) + bodyStart, contentLength);

    // The web view and the editor belong to the message thread.
    auto response = std::make_shared<Response>();
    // Response and event are shared with the queued call. If the wait below gives up after 10
    // seconds, the call may still run later and needs both to exist.
    auto done = std::make_shared<juce::WaitableEvent>();
    juce::MessageManager::callAsync (
        [this, response, done, method = requestLine[0], target = requestLine[1], body]
        {
            *response = respond (method, target, body);
            done->signal();
        });

    if (!done->wait (10000))
        return;

    juce::String header;
    // The length is counted in bytes of the encoded body, not in characters, and the connection
    // closes after each reply.
    header << "HTTP/1.1 " << response->status << " " << statusText (response->status) << "\r\n"
           << "Content-Type: " << response->mimeType << "\r\n"
           << "Content-Length: " << static_cast<int> (response->body.getSize()) << "\r\n"
           << "Cache-Control: no-store\r\nConnection: close\r\n\r\n";

    if (writeAll (*connection, header.toRawUTF8(), header.getNumBytesAsUTF8()))
        writeAll (*connection, response->body.getData(), response->body.getSize());

    connection->close();
}

// Runs on the message thread, called from serve. It chooses by path without the query, while a
// backend resource is requested with the full target.
PageBridgeServer::Response PageBridgeServer::respond (const juce::String& method, const juce::String& target,
                                                      const juce::String& body)
{
    Response response;
    const auto path = target.upToFirstOccurrenceOf ("?", false, false);
    const auto text = [&response] (const juce::String& content, const char* mimeType)
    {
        response.mimeType = mimeType;
        response.body.append (content.toRawUTF8(), content.getNumBytesAsUTF8());
    };

    if (path == "/__velto/post")
    {
        if (method == "POST")
            backend.postFromPage (body);

        // The post path is settled before the GET check below, which would otherwise refuse its
        // method.
        response.status = method == "POST" ? 204 : 405;
        return response;
    }

    if (method != "GET")
    {
        response.status = 405;
        return response;
    }

    // The backend's script comes first and the HTTP transport after it, in one response.
    if (path == "/__velto/init.js")
        text (backend.getUserScript() + "\n" + transportScript, "text/javascript; charset=utf-8");
    else if (path == "/__velto/events")
        text (takeEvents(), "application/json; charset=utf-8");
    else if (path == "/favicon.ico")
        response.status = 204; // a browser's own request, which no web view of the plug-in makes
    else if (path == "/__velto/quit")
        juce::MessageManager::getInstance()->stopDispatchLoop();
    else if (const auto resource = backend.requestResource ("juce://juce.backend" + target))
    {
        response.mimeType = resource->mimeType;
        response.body.append (resource->data.data(), resource->data.size());
    }
    else
        response.status = 404;

    return response;
}

// Returns the waiting events as a JSON array and empties the list, so each event is delivered to
// one poll only. With nothing waiting the result is an empty array.
juce::String PageBridgeServer::takeEvents()
{
    juce::StringArray items;

    for (const auto& event : backend.getEvents())
        items.add ("{\"id\":" + juce::JSON::toString (event.id) +
                   ",\"payload\":" + BridgeScript::toJson (event.payload) + "}");

    // Collecting and clearing happen in one message-thread call, so no other message runs between
    // them.
    backend.clearEvents();
    return "[" + items.joinIntoString (",") + "]";
}
} // namespace velto::test
