// Runs an agent text (the input up to its first NUL) through cleaning, with
// and without trimming, and through every naming routine. Cleaning must never
// lengthen the text; names must stay inside their buffers, guarded here.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "process/agents.h"
#include "process/browsers.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Names the agent into buffers of a few sizes with guard bytes behind them.
std::string Name(const char* agent) {
  std::string name;
  for (size_t size : {1, 7, 40, 512}) {
    std::string buffer(size + 16, '\x5a');
    FigureBrowser(agent, buffer.data(), size);
    Check(std::strlen(buffer.c_str()) < size);
    for (size_t i = size; i < buffer.size(); i++) Check(buffer[i] == '\x5a');
    if (size == 512) name = buffer.c_str();
  }
  return name;
}

void Examine(const char* agent) {
  const std::string name = Name(agent);
  const char* platform = FigurePlatform(agent);
  Check(platform != nullptr);
  MajorBrowser(name.c_str());
  BrowserBrand(name.c_str());
  FigureRobot(name.c_str());
  FigureRobot(agent);
  char label[kBlendLabelSize + 8];
  std::memset(label, '\x5a', sizeof label);
  int cls = -1;
  if (BlendBrowPlat(name.c_str(), platform, label, &cls)) {
    Check(std::strlen(label) < kBlendLabelSize);
  }
  Check(cls >= 0 && cls <= 4);
  for (size_t i = kBlendLabelSize; i < sizeof label; i++) Check(label[i] == '\x5a');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::string agent = size > 0 ? std::string(text, strnlen(text, size)) : std::string();
  Examine(agent.c_str());
  for (const char* p = std::strchr(agent.c_str(), ';'); p; p = std::strchr(p + 1, ';')) {
    TrimAgentToken(p, false);
    TrimAgentToken(p, true);
  }
  for (bool trim : {false, true}) {
    std::string copy = agent;
    const int length = CleanAgent(copy.data(), trim);
    Check(length >= 0 && static_cast<size_t>(length) <= agent.size());
    Check(static_cast<size_t>(length) == std::strlen(copy.c_str()));
    Examine(copy.c_str());
  }
  return 0;
}
