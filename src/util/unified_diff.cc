#include "util/unified_diff.h"

#include <algorithm>
#include <vector>

namespace nbw {

namespace {

constexpr size_t kContext = 3;

// Lines with their line feed kept, so that a missing final line feed is a difference of its own.
std::vector<std::string_view> lines_with_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

enum class Op { Keep, Remove, Add };

// Past this many differing lines the middle of the texts is shown as removed and added whole: the
// search keeps one frontier per step, so its memory grows with the square of the differences.
constexpr long kMaxEditDistance = 2000;

// Myers' shortest edit script between a[lo_a, hi_a) and b[lo_b, hi_b), appended to `ops`.
void middle_script(const std::vector<std::string_view>& a, long lo_a, long hi_a, const std::vector<std::string_view>& b,
                   long lo_b, long hi_b, std::vector<Op>& ops) {
  const long n = hi_a - lo_a;
  const long m = hi_b - lo_b;
  const long max = std::min(n + m, kMaxEditDistance);
  const long offset = max + 1;
  std::vector<long> v(static_cast<size_t>(2 * max + 3), 0);
  std::vector<std::vector<long>> trace;  // trace[d][k + d]: the frontier before step d
  long d = 0;
  bool found = false;
  for (; d <= max && !found; ++d) {
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    for (long k = -d; k <= d; k += 2) {
      long x =
          (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      long y = x - k;
      while (x < n && y < m && a[lo_a + x] == b[lo_b + y]) ++x, ++y;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = true;
        break;
      }
    }
  }
  if (!found) {
    ops.insert(ops.end(), static_cast<size_t>(n), Op::Remove);
    ops.insert(ops.end(), static_cast<size_t>(m), Op::Add);
    return;
  }
  --d;  // the step that reached the end
  auto at = [&](long step, long k) { return trace[static_cast<size_t>(step)][static_cast<size_t>(k + step)]; };
  std::vector<Op> reversed;
  long x = n;
  long y = m;
  for (; d > 0; --d) {
    long k = x - y;
    bool down = k == -d || (k != d && at(d, k - 1) < at(d, k + 1));
    long prev_k = down ? k + 1 : k - 1;
    long prev_x = at(d, prev_k);
    long prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) {
      reversed.push_back(Op::Keep);
      --x, --y;
    }
    reversed.push_back(down ? Op::Add : Op::Remove);
    x = prev_x;
    y = prev_y;
  }
  while (x > 0 && y > 0) {
    reversed.push_back(Op::Keep);
    --x, --y;
  }
  ops.insert(ops.end(), reversed.rbegin(), reversed.rend());
}

// One operation per line of either text; the common head and tail are matched directly.
std::vector<Op> edit_script(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  long head = 0;
  long a_end = static_cast<long>(a.size());
  long b_end = static_cast<long>(b.size());
  while (head < a_end && head < b_end && a[head] == b[head]) ++head;
  while (a_end > head && b_end > head && a[a_end - 1] == b[b_end - 1]) --a_end, --b_end;
  std::vector<Op> ops(static_cast<size_t>(head), Op::Keep);
  middle_script(a, head, a_end, b, head, b_end, ops);
  ops.insert(ops.end(), a.size() - static_cast<size_t>(a_end), Op::Keep);
  return ops;
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line);
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

std::string range(size_t start, size_t count) {
  // A hunk that holds no line of one side names the line before it.
  std::string text = std::to_string(count == 0 ? start : start + 1);
  if (count != 1) text += "," + std::to_string(count);
  return text;
}

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_name,
                         std::string_view new_name) {
  if (old_text == new_text) return {};
  std::vector<std::string_view> a = lines_with_ends(old_text);
  std::vector<std::string_view> b = lines_with_ends(new_text);
  std::vector<Op> ops = edit_script(a, b);

  std::string out = "--- " + std::string(old_name) + "\n+++ " + std::string(new_name) + "\n";
  size_t i = 0;
  while (i < ops.size()) {
    if (ops[i] == Op::Keep) {
      ++i;
      continue;
    }
    // A hunk: from kContext lines before this change to kContext lines after the last change that is
    // at most 2*kContext unchanged lines from the one before.
    size_t begin = i >= kContext ? i - kContext : 0;
    while (begin < i && ops[begin] != Op::Keep) ++begin;
    size_t end = i;
    size_t kept = 0;
    while (end < ops.size() && kept <= 2 * kContext) {
      kept = ops[end] == Op::Keep ? kept + 1 : 0;
      ++end;
    }
    end -= kept > kContext ? kept - kContext : 0;
    // Line numbers at `begin`.
    size_t ai = 0;
    size_t bi = 0;
    for (size_t j = 0; j < begin; ++j) {
      if (ops[j] != Op::Add) ++ai;
      if (ops[j] != Op::Remove) ++bi;
    }
    size_t a_count = 0;
    size_t b_count = 0;
    for (size_t j = begin; j < end; ++j) {
      if (ops[j] != Op::Add) ++a_count;
      if (ops[j] != Op::Remove) ++b_count;
    }
    out += "@@ -" + range(ai, a_count) + " +" + range(bi, b_count) + " @@\n";
    for (size_t j = begin; j < end; ++j) {
      switch (ops[j]) {
        case Op::Keep: append_line(out, ' ', a[ai++]), ++bi; break;
        case Op::Remove: append_line(out, '-', a[ai++]); break;
        case Op::Add: append_line(out, '+', b[bi++]); break;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace nbw
