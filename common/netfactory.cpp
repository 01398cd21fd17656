// NetClient::New, the one file that knows every client: it picks one by the
// URL's scheme. Kept out of netclient.cpp so the clients build on the base
// without the base including them.
#include "common/netclient.h"

#include <cstring>
#include <memory>

#include "common/ftpclient.h"
#include "common/httpclient.h"
#include "common/sftpclient.h"
#include "common/webutil.h"

std::unique_ptr<NetClient> NetClient::New(char const* url) {
  NetParsedURL parsed;
  if (NetParseURL(url, &parsed) != 0) return std::make_unique<ErrorClient>(NCS_BAD_URL);
  if (std::strcmp(parsed.scheme, "http") == 0) return std::make_unique<HTTPClient>(url);
  if (std::strcmp(parsed.scheme, "ftp") == 0) return std::make_unique<FTPClient>(url);
  if (std::strcmp(parsed.scheme, "file") == 0) return std::make_unique<FileClient>(url);
  if (std::strcmp(parsed.scheme, "sftp") == 0) return std::make_unique<SFTPClient>(url);
  return std::make_unique<ErrorClient>(NCS_BAD_PROTOCOL);
}
