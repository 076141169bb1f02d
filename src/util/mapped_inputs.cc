/*
 * Turns a bus error inside a recorded file mapping into an error message and exit code 1. Static
 * tables link normal code to the signal handler: watch_mapped_input and TemporaryFileWatch fill
 * slots, and on_bus_error looks up the faulting address, unlinks the temporary files in use and
 * ends the process.
 */
#include "util/mapped_inputs.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace nbw {

namespace {

// Fixed storage only: the handler may read nothing that is allocated or freed while it runs.
struct Mapping {
  // Null marks a free slot.
  const char* begin = nullptr;
  size_t size = 0;
  std::array<char, PATH_MAX> path{};
};

// A ninth mapping at the same time finds no slot and is refused.
std::array<Mapping, 8> mappings;
std::array<std::array<char, PATH_MAX>, 4> temporary_files{};
std::array<bool, 4> temporary_in_use{};
bool handler_installed = false;

// Uses plain write, since stdio must not be called from a signal handler; a short write goes on
// with the rest.
void write_text(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

const Mapping* mapping_holding(const void* address) {
  const char* at = static_cast<const char*>(address);
  for (const Mapping& m : mappings) {
    // The end is exclusive: 4096 bytes at 0x10000 match up to 0x10FFF, not 0x11000.
    if (m.begin != nullptr && at >= m.begin && at < m.begin + m.size) return &m;
  }
  return nullptr;
}

extern "C" void on_bus_error(int signal, siginfo_t* info, void*) {
  const Mapping* mapping = mapping_holding(info->si_addr);
  if (mapping == nullptr) {
    // Not one of ours: returning re-runs the faulting access under the default action.
    ::signal(signal, SIG_DFL);
    return;
  }
  // _exit runs no destructors, so the files must be removed here.
  for (size_t i = 0; i < temporary_files.size(); ++i) {
    if (temporary_in_use[i]) ::unlink(temporary_files[i].data());
  }
  write_text("Error: Cannot read ");
  write_text(mapping->path.data());
  write_text(": the file was shortened by another program while it was being read\n");
  ::_exit(1);
}

bool install_handler() {
  if (handler_installed) return true;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  // Without SA_SIGINFO the handler would get no fault address.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  handler_installed = ::sigaction(SIGBUS, &action, nullptr) == 0;
  return handler_installed;
}

bool copy_path(const std::string& path, std::array<char, PATH_MAX>& into) {
  // The terminating NUL needs a byte too, so a path of PATH_MAX characters is refused.
  if (path.size() >= into.size()) return false;
  std::memcpy(into.data(), path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

bool watch_mapped_input(const void* at, size_t size, const std::string& path) {
  if (!install_handler()) return false;
  for (Mapping& m : mappings) {
    if (m.begin != nullptr) continue;
    if (!copy_path(path, m.path)) return false;
    // `begin` is set last because it makes the slot count as used.
    m.size = size;
    m.begin = static_cast<const char*>(at);
    // The record must be whole before the first read of the mapping can fault.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
  }
  return false;
}

void forget_mapped_input(const void* at) {
  for (Mapping& m : mappings) {
    if (m.begin == at) m.begin = nullptr;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// With all slots taken or too long a path, slot_ stays -1 and the destructor does nothing.
TemporaryFileWatch::TemporaryFileWatch(const std::string& path) : slot_(-1) {
  for (size_t i = 0; i < temporary_in_use.size(); ++i) {
    if (temporary_in_use[i] || !copy_path(path, temporary_files[i])) continue;
    // Set only after the path is copied, so the handler never unlinks a half-written name.
    temporary_in_use[i] = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot_ = static_cast<int>(i);
    return;
  }
}

TemporaryFileWatch::~TemporaryFileWatch() {
  if (slot_ >= 0) temporary_in_use[static_cast<size_t>(slot_)] = false;
}

}  // namespace nbw
