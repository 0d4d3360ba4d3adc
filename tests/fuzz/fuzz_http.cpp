// One connection's bytes into the web API's real request handling (see web_world.hpp).
// Whatever arrives, the connection gets at most one reply: HTTP/1.0, a status of the API's
// set, a Content-Length that is the body's true length (HEAD: the length of the body left
// out), nothing after it; and the next request is served.
#include <cstdint>
#include <string>

#include "web_world.hpp"

using namespace fuzzing::web;

// libFuzzer calls this before it starts threads of its own (a user namespace needs that).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::own_network();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  world();
  const std::string request(reinterpret_cast<const char*>(data), size);
  const std::size_t start = request.find_first_not_of("\r\n");
  const bool head = start != std::string::npos && request.compare(start, 5, "HEAD ") == 0;
  check_reply(exchange(request), head);
  const std::string pong = exchange(PING);
  FUZZ_CHECK(check_reply(pong, false) == 200 && pong.find("{\"ok\": true}") != std::string::npos,
             "the next request was not served: " + pong.substr(0, 200));
  return 0;
}
