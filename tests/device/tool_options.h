// The command line of the capture test tools (device_producer, device_recorder,
// section_scribbler): `--name value` and `--flag` words, each taken once by the
// tool that knows it; whatever is left over, or a value out of its range, is an
// error that names the word. And how the tools print a result code.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// "0x8007000E".
inline std::string HexResult(long hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr) & 0xFFFFFFFFul);
  return text;
}

class ToolOptions {
 public:
  ToolOptions(int argc, char** argv) : words_(argv + 1, argv + argc), taken_(words_.size()) {}

  // Whether --name is there.
  bool Flag(const char* name) {
    const int at = Find(name);
    if (at < 0) return false;
    taken_[at] = true;
    return true;
  }
  // The value after --name, if it is there.
  bool Text(const char* name, std::string* value) {
    const int at = Find(name);
    if (at < 0) return false;
    taken_[at] = true;
    if (at + 1 >= static_cast<int>(words_.size())) return Bad(name, "has no value");
    taken_[at + 1] = true;
    *value = words_[at + 1];
    return true;
  }
  // A number within [low, high] after --name, if it is there.
  template <typename T>
  bool Number(const char* name, double low, double high, T* value) {
    std::string text;
    if (!Text(name, &text)) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || v < low || v > high) {
      return Bad(name, ("takes a number from " + Format(low) + " to " + Format(high)).c_str());
    }
    *value = static_cast<T>(v);
    return true;
  }
  // A list of numbers within [low, high], separated by commas, after --name.
  bool Numbers(const char* name, double low, double high, std::vector<double>* values) {
    std::string text;
    if (!Text(name, &text)) return false;
    for (size_t at = 0; at <= text.size();) {
      const size_t comma = text.find(',', at);
      const std::string item = text.substr(at, comma == std::string::npos ? comma : comma - at);
      char* end = nullptr;
      const double v = std::strtod(item.c_str(), &end);
      if (item.empty() || *end != '\0' || v < low || v > high) {
        return Bad(name, "takes numbers separated by commas");
      }
      values->push_back(v);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    return true;
  }

  // True when every word was taken and none was bad; otherwise prints why.
  bool Done(const char* usage) {
    for (size_t i = 0; i < words_.size() && error_.empty(); ++i) {
      if (!taken_[i]) error_ = "unknown word " + words_[i];
    }
    if (error_.empty()) return true;
    std::fprintf(stderr, "error: %s\n%s", error_.c_str(), usage);
    return false;
  }

 private:
  int Find(const char* name) const {
    for (size_t i = 0; i < words_.size(); ++i) {
      if (words_[i] == std::string("--") + name) return static_cast<int>(i);
    }
    return -1;
  }
  bool Bad(const char* name, const char* what) {
    if (error_.empty()) error_ = std::string("--") + name + " " + what;
    return false;
  }
  static std::string Format(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
  }

  std::vector<std::string> words_;
  std::vector<bool> taken_;
  std::string error_;
};
