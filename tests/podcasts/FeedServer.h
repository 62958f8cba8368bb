/*
 * Builds a complete HTTP/1.1 response as one string, with Content-Length taken from the body, and
 * returns what TestServer::Send returns.
 */
#pragma once
// Answers for the local feed server of the podcast tests.
#include <string>

#include "tests/net/TestServer.h"

namespace sonavik::test {

inline bool SendResponse(int fd, int status, const std::string& body,
                         const std::string& extraHeaders = {}) {
  const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : status == 404 ? "Not Found" : "Error";
  // Each line in extraHeaders must end with its own CRLF, as the blank line follows directly.
  return TestServer::Send(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                                  "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
}

}  // namespace sonavik::test
