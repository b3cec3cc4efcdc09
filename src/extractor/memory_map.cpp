/*
 * Builds the SVG text of the memory map from a finished check. Picture turns the code groups and
 * the outside records into sorted rows, then walks down them with a running y while the markup
 * gathers in body_. Address order is what lets that one pass find the empty stretches where the
 * axis breaks. The rows are drawn before the footer because their markers set two flags that its
 * wording depends on, and the document header is written last because it needs the height that the
 * footer returns.
 */
#include "extractor/memory_map.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/hex.h"

namespace ostrel {

namespace {

// Geometry, in SVG user units (pixels).
constexpr double kWidth = 1000;
constexpr double kAxisX = 190;                  // the address axis
constexpr double kBandX = 200;                  // where bands begin
constexpr double kBandW = kMapCoverageBuckets;  // one bucket of coverage a pixel
// Bands end at 200 + 560 = 760, which leaves 20 pixels before the notes.
constexpr double kNotesX = 780;                 // notes beside a band
constexpr double kTop = 70;                     // the first row
constexpr double kBandTop = 22;                 // from a row's top
constexpr double kBandH = 24;
constexpr double kLine = 13;    // one line of notes
constexpr double kBreakH = 30;  // the room an axis break takes

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  // A tiny negative such as -0.001 prints as "-0.00", which the trimming above leaves as "-0".
  return s == "-0" ? "0" : s;
}

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 131072 gets its
    // comma at i = 3, with three left. The test on i keeps a six-digit number from starting with
    // one.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Eight hex digits, more for addresses past FFFFFFFF.
std::string Hex(std::uint64_t v) {
  if (v <= 0xFFFFFFFFu) return common::Hex8(static_cast<std::uint32_t>(v));
  // Keeps one hex digit of the upper half, so 2^32 reads 100000000. That holds for values below
  // 2^36.
  return common::Hex8(static_cast<std::uint32_t>(v >> 32)).substr(7) + common::Hex8(static_cast<std::uint32_t>(v));
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return Grouped(n) + " " + (n == 1 ? one : many);
}

// "128 KiB (131,072 bytes)", "1.5 MiB (...)", "12 bytes".
std::string Size(std::uint64_t n) {
  if (n < 1024) return Plural(n, "byte", "bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB"};
  double v = static_cast<double>(n) / 1024;
  int unit = 0;
  // Stopping at unit 2 keeps the index inside kUnits; larger sizes simply stay in GiB.
  while (v >= 1024 && unit < 2) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  // A whole number of units is shown without a decimal: 131,072 / 1024 is exactly 128, giving "128
  // KiB", while 1,572,864 bytes come to 1.5 MiB.
  std::snprintf(buf, sizeof buf, v == static_cast<double>(static_cast<std::uint64_t>(v)) ? "%.0f" : "%.1f", v);
  return std::string(buf) + " " + kUnits[unit] + " (" + Grouped(n) + " bytes)";
}

// Text for XML: markup characters escaped, control characters and bytes that are not valid
// UTF-8 replaced by U+FFFD.
std::string Xml(std::string_view s) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
          // Tab and newline fall in this range too, so a name with a line break in it stays on one
          // line of the picture.
          if (c < 0x20 || c == 0x7F) {
            out += kReplacement;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A multi-byte sequence: its length, the lowest code point it may hold, its value.
    std::size_t n = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    // C0 and C1 could only begin overlong forms, and F5 and above would pass 10FFFF, so neither is
    // accepted as a lead byte. They leave n at 0, as does a stray continuation byte.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07, min = 0x10000;
    }
    // The length test comes before the loop so that a sequence cut off by the end of the string is
    // never read past it.
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates, FFFE and
    // FFFF are refused because XML does not allow them as characters.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += kReplacement;
      // Moves on by one byte, not by the length the lead byte promised, so a good character after
      // a broken sequence is kept: E2 followed by "A" gives U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

// The result is not escaped; callers pass it through Xml before it goes into the markup.
std::string Label(const CodeGroupCheck& c) { return c.cg.empty() ? c.name : c.cg; }

// The addresses a code group's band spans: its range, or up to the highest address written.
std::uint64_t Extent(const CodeGroupCheck& c) {
  // Widened to 64 bits before the subtraction, since the range 0 to FFFFFFFF holds 2^32 addresses,
  // which would wrap to 0 in 32 bits. A start above the end counts as 0, and if nothing was
  // written either, the total of 0 marks the row as NoRange.
  const std::uint64_t size = c.start <= c.end ? std::uint64_t{c.end} - c.start + 1 : 0;
  return std::max(size, c.coverage.extent);
}

// One horizontal strip of the picture. group points into the check's own list, so a row must not
// outlive the check, and it is null for the outside row, so kind has to be tested before it is
// followed.
struct Row {
  enum Kind { Group, Outside, NoRange } kind = Group;
  const CodeGroupCheck* group = nullptr;  // Group and NoRange
  std::size_t order = 0;                  // table order; the outside row after all
  std::uint64_t first = 0;                // the lowest address of the band
  std::uint64_t span = 0;                 // addresses the band spans (at least 1)
  double top = 0;                         // y of the row, set when laid out
};

// Good for one drawing: body_ and the two flags are never reset, so a second Draw would add to the
// first one's markup. The check is held by reference and must live as long as the Picture.
class Picture {
 public:
  explicit Picture(const SuperfileCheck& check) : check_(check) {}

  std::string Draw(std::string_view file_name) {
    const std::vector<Row> rows = Rows();
    double y = kTop;
    std::uint64_t reach = 0;  // the address after the highest one that a row so far spans
    bool any = false;
    double axis_from = 0;
    for (const Row& row : rows) {
      if (row.kind == Row::NoRange) {
        // Rows without a range have no place on the address axis, so the line is closed above
        // them. They sort last, so no addressed row follows.
        if (any) Axis(axis_from, y - 8);
        any = false;
        y += DrawRow(row, y);
        continue;
      }
      if (!any) {
        axis_from = y + kBandTop;
      } else if (row.first > reach) {
        Axis(axis_from, y - 4);
        Break(y - 4, row.first - reach, reach, row.first - 1);
        y += kBreakH;
        axis_from = y + kBandTop - 6;
      }
      any = true;
      // The maximum matters when a row lies inside an earlier one: after 0 to FFFF, a row of 1000
      // to 1FFF must leave reach at 10000, or the next row would show a break over addresses
      // already drawn.
      reach = std::max(reach, row.first + row.span);
      y += DrawRow(row, y);
    }
    if (any) Axis(axis_from, y - 8);
    // Has to follow the loop, because the footer mentions the cross and the triangle only if a row
    // drew them. Its result becomes the height of the document.
    y = Footer(y + 10);

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + Num(kWidth) + "\" height=\"" +
           Num(y) + "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(y) + "\">\n";
    svg += "<title>Memory map of " + Xml(file_name) + "</title>\n";
    svg +=
        "<defs>\n<style>\n"
        "text { font-family: 'DejaVu Sans', Verdana, Arial, sans-serif; font-size: 12px; fill: #222; }\n"
        ".title { font-size: 18px; font-weight: bold; }\n"
        ".verdict { font-size: 13px; }\n"
        ".bad { fill: #b00020; }\n"
        ".address { font-family: 'DejaVu Sans Mono', Consolas, monospace; font-size: 11px; fill: #444; }\n"
        ".skip { font-style: italic; fill: #777; }\n"
        ".extent { fill: #ffffff; stroke: #555; stroke-width: 1; }\n"
        ".norange { fill: none; stroke: #999; stroke-dasharray: 4 3; }\n"
        ".covered { fill: #2f6fd0; }\n"
        ".partial { fill: #9dbcea; }\n"
        ".past-end { fill: #d03030; }\n"
        ".overlap { fill: url(#hatch); stroke: #b00020; stroke-width: 1; }\n"
        ".outside { fill: #f6d0d0; stroke: #b00020; stroke-width: 1; }\n"
        ".axis { stroke: #555; stroke-width: 1.5; fill: none; }\n"
        "</style>\n"
        "<pattern id=\"hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"2.5\" height=\"6\" fill=\"#d03030\"/></pattern>\n"
        "</defs>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += "<text class=\"title\" x=\"20\" y=\"30\">Memory map of " + Xml(file_name) + "</text>\n";
    // The verdict sits at a fixed y of 52, above the first row at kTop, so adding it after the
    // layout moves nothing.
    svg += Verdict();
    svg += body_;
    svg += "</svg>\n";
    return svg;
  }

 private:
  std::vector<Row> Rows() const {
    std::vector<Row> rows;
    for (std::size_t i = 0; i < check_.code_groups.size(); ++i) {
      const CodeGroupCheck& c = check_.code_groups[i];
      Row row;
      row.group = &c;
      row.order = i;
      row.first = c.start;
      row.span = Extent(c);
      if (row.span == 0) {
        row.kind = Row::NoRange;
        // A span of 1 keeps the division in X and the last address in DrawRow well defined.
        row.span = 1;
      }
      rows.push_back(row);
    }
    if (check_.outside.records != 0) {
      Row row;
      row.kind = Row::Outside;
      row.order = check_.code_groups.size();
      row.first = check_.outside.lowest;
      // highest_end is one past the last byte, so the plain difference is the span; it is raised
      // to 1 when the two addresses are equal.
      row.span = std::max<std::uint64_t>(check_.outside.highest_end - check_.outside.lowest, 1);
      rows.push_back(row);
    }
    // Rows without a range go to the end whatever their start. The sort must be stable: equal
    // starts then keep the order of insertion, which is table order with the outside row after the
    // code groups.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      if ((a.kind == Row::NoRange) != (b.kind == Row::NoRange)) return b.kind == Row::NoRange;
      return a.first < b.first;
    });
    return rows;
  }

  // Maps an address linearly onto the band. For a row of 0x1000 addresses from 8000, address 8800
  // lands at 200 + 560 / 2 = 480, and first + span lands on the right edge. The subtraction is
  // unsigned, so the address must not lie below row.first.
  double X(const Row& row, std::uint64_t address) const {
    const double offset = static_cast<double>(address - row.first);
    return kBandX + kBandW * offset / static_cast<double>(row.span);
  }

  std::string Rect(const char* cls, double x, double y, double w, double h) const {
    return "<rect class=\"" + std::string(cls) + "\" x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" width=\"" + Num(w) +
           "\" height=\"" + Num(h) + "\"/>\n";
  }

  // The text goes in as markup, which lets labels carry tspan elements; whatever comes from a name
  // must be escaped by the caller.
  void Text(const char* cls, double x, double y, const std::string& text, const char* anchor = nullptr) {
    body_ += "<text";
    if (cls && *cls) body_ += " class=\"" + std::string(cls) + "\"";
    body_ += " x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"";
    if (anchor) body_ += " text-anchor=\"" + std::string(anchor) + "\"";
    body_ += ">" + text + "</text>\n";
  }

  // The height the row took.
  double DrawRow(const Row& row, double top) {
    std::vector<std::pair<std::string, bool>> notes;  // text (escaped), whether it is a fault
    const double band_y = top + kBandTop;
    std::string label;
    std::uint64_t last = row.first + row.span - 1;
    if (row.kind == Row::Outside) {
      const OutsideRecords& out = check_.outside;
      label = "<tspan font-weight=\"bold\" class=\"bad\">Outside every code group</tspan>";
      last = out.highest_end > out.lowest ? out.highest_end - 1 : out.lowest;
      notes.push_back({Plural(out.records, "record", "records") + ", " + Plural(out.bytes, "byte", "bytes"), true});
      if (out.first_address) notes.push_back({"the first at " + Hex(*out.first_address), true});
    } else {
      const CodeGroupCheck& c = *row.group;
      label = "<tspan font-weight=\"bold\">" + Xml(Label(c)) + "</tspan>";
      if (!c.cg.empty()) label += "  " + Xml(c.name);
      label += "  \u00B7  " + Hex(c.start) + "\u2013" + Hex(c.end) + "  \u00B7  ";
      // This is the size of the declared range. The band itself may span more, when bytes were
      // written past the end.
      label += row.kind == Row::NoRange ? "start above end: no address" : Size(std::uint64_t{c.end} - c.start + 1);
      Notes(c, notes);
    }
    Text("", kBandX, top + 14, label);

    // The data attributes describe what the band spans, so data-end lies above the code group's
    // own end when records ran past it.
    body_ += "<g class=\"band\" data-number=\"" +
             (row.kind == Row::Outside ? std::string("outside") : std::to_string(row.group->number)) +
             "\" data-start=\"" + Hex(row.first) + "\" data-end=\"" + Hex(last) + "\">\n";
    if (row.kind == Row::NoRange) {
      body_ += Rect("norange", kBandX, band_y, kBandW, kBandH);
    } else if (row.kind == Row::Outside) {
      body_ += Rect("outside", kBandX, band_y, kBandW, kBandH);
    } else {
      // SVG paints in document order: the white extent first, then the shading, then the hatching,
      // so that the later ones stay visible.
      body_ += Rect("extent", kBandX, band_y, kBandW, kBandH);
      Coverage(row, band_y);
      Overlaps(row, band_y);
    }
    body_ += "</g>\n";
    if (row.kind != Row::NoRange) {
      Text("address", kAxisX - 8, band_y + 9, Hex(row.first), "end");
      Text("address", kAxisX - 8, band_y + kBandH, Hex(last), "end");
      Markers(row, band_y);
    }
    double y = top + 14;
    for (const auto& [text, fault] : notes) {
      Text(fault ? "bad" : "", kNotesX, y, text);
      y += kLine;
    }
    // A band needs 22 + 24 + 18 = 64 pixels, and n notes need 18 + 13n. Three notes (57) fit
    // beside the band, while four (70) make the row taller.
    return std::max(kBandTop + kBandH + 18, y - top + 4);
  }

  void Notes(const CodeGroupCheck& c, std::vector<std::pair<std::string, bool>>& notes) const {
    // With the start above the end there is no size to take a share of, so only the record count
    // is given.
    if (c.start > c.end) {
      if (c.records != 0) notes.push_back({Plural(c.records, "record", "records"), false});
      return;
    }
    const std::uint64_t size = std::uint64_t{c.end} - c.start + 1;
    if (c.records == 0) {
      notes.push_back({"no records", false});
    } else {
      char pct[32];
      const double share = 100.0 * static_cast<double>(c.covered) / static_cast<double>(size);
      // One decimal would round a nearly full group up: 9,997 of 10,000 bytes would read 100.0 %,
      // so it is shown as 99.97 % instead.
      std::snprintf(pct, sizeof pct, share >= 99.95 && c.covered != size ? "%.2f" : "%.1f", share);
      notes.push_back({"covered " + std::string(pct) + " % (" + Grouped(c.covered) + ")", false});
      notes.push_back({Plural(c.records, "record", "records"), false});
    }
    if (c.gaps != 0)
      notes.push_back({Plural(c.gaps, "gap", "gaps") + ", " + Plural(c.gap_bytes, "byte", "bytes") + " of FF", false});
    if (c.past_end != 0) notes.push_back({Plural(c.past_end, "byte", "bytes") + " past the end", true});
    if (c.rewritten != 0) notes.push_back({Plural(c.rewritten, "byte", "bytes") + " written more than once", true});
    if (c.out_of_order != 0)
      notes.push_back({Plural(c.out_of_order, "record", "records") + " out of address order", false});
    // A pair is noted on both rows it concerns, each naming the other side.
    for (const auto& [a, b] : check_.overlaps) {
      if (a != c.number && b != c.number) continue;
      const CodeGroupCheck* other = Find(a == c.number ? b : a);
      if (other) notes.push_back({"overlaps " + Xml(Label(*other)), true});
    }
  }

  // Searches by number, not by position in the list. Null means that no checked code group has the
  // number, and both callers then skip the overlap.
  const CodeGroupCheck* Find(int number) const {
    for (const CodeGroupCheck& c : check_.code_groups) {
      if (c.number == number) return &c;
    }
    return nullptr;
  }

  // Stretches of the band in which every address, some or none were written; past the end red.
  void Coverage(const Row& row, double band_y) {
    const CodeGroupCheck& c = *row.group;
    // The qualified name is needed because this method hides the type of the same name.
    const ostrel::Coverage& cov = c.coverage;
    // Without coverage data the band stays a bare outline, and the loop below has no buckets to
    // walk.
    if (cov.written.empty() || cov.bucket_size == 0) return;
    const std::uint64_t size = std::uint64_t{c.end} - c.start + 1;
    enum Shade { None, Full, Some, Past };
    // Classifies one bucket by its offset from the start of the code group. Empty is tested first,
    // so unwritten stretches past the end stay open instead of turning red. A bucket that
    // straddles the end keeps its blue shade; red begins with the first bucket that starts at or
    // beyond it.
    auto shade = [&](std::size_t i) {
      const std::uint64_t from = i * cov.bucket_size;
      // The last bucket may be shorter than the rest: with buckets of 256 and an extent of 1,000,
      // bucket 3 starts at 768 and is full at 232 bytes.
      const std::uint64_t len = std::min(cov.bucket_size, cov.extent - from);
      const std::uint64_t w = cov.written[i];
      if (w == 0) return None;
      if (from >= size) return Past;
      return w >= len ? Full : Some;
    };
    std::size_t i = 0;
    // Neighbouring buckets of the same shade are joined into one rectangle, which keeps the
    // document small and avoids seams between them.
    while (i < cov.written.size()) {
      const Shade s = shade(i);
      std::size_t j = i + 1;
      while (j < cov.written.size() && shade(j) == s) ++j;
      if (s != None) {
        static const char* const kClass[] = {"", "covered", "partial", "past-end"};
        const std::uint64_t from = c.start + i * cov.bucket_size;
        // The end is clipped to the extent, since the last bucket may reach beyond it and would
        // draw outside the band.
        const std::uint64_t to = c.start + std::min<std::uint64_t>(j * cov.bucket_size, cov.extent);
        const double x0 = X(row, from);
        // At least half a pixel wide, so that a short stretch can still be seen.
        const double x1 = std::max(X(row, to), x0 + 0.5);
        body_ += Rect(kClass[s], x0, band_y + 1, x1 - x0, kBandH - 2);
      }
      i = j;
    }
    if (c.past_end != 0) {
      // The red line stands just after the last address that belongs to the code group. The sum is
      // made in 64 bits because an end of FFFFFFFF would wrap to 0.
      const double x = X(row, std::uint64_t{c.end} + 1);
      body_ += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(band_y - 3) + "\" x2=\"" + Num(x) + "\" y2=\"" +
               Num(band_y + kBandH + 3) + "\" stroke=\"#b00020\" stroke-width=\"2\"/>\n";
    }
  }

  // The part of the band that another code group's range also holds, hatched.
  void Overlaps(const Row& row, double band_y) {
    const CodeGroupCheck& c = *row.group;
    for (const auto& [a, b] : check_.overlaps) {
      if (a != c.number && b != c.number) continue;
      const CodeGroupCheck* other = Find(a == c.number ? b : a);
      if (!other) continue;
      // The shared part runs from the higher start to the lower end, with one added to make it
      // exclusive. For 1000 to 2FFF against 2000 to 3FFF it is 2000 up to 3000, which hatches the
      // right half of the first band, from x = 480 to 760.
      const std::uint64_t from = std::max(c.start, other->start);
      const std::uint64_t to = std::uint64_t{std::min(c.end, other->end)} + 1;
      const double x0 = X(row, from);
      const double x1 = std::max(X(row, to), x0 + 1.0);
      body_ += Rect("overlap", x0, band_y, x1 - x0, kBandH);
    }
  }

  // Whether `address` belongs to this row as a record there would: the first code group in table
  // order whose range holds it, or else the outside row when it lies in its span.
  bool Holds(const Row& row, std::uint64_t address) const {
    for (const CodeGroupCheck& c : check_.code_groups) {
      // The first range that holds the address settles it, so where two code groups overlap, a
      // marker appears only on the earlier one in the table.
      if (c.start <= c.end && c.start <= address && address <= c.end) return row.group == &c;
    }
    // An address past a code group's end is not held by that group even if its band reaches that
    // far. The outside row takes it when it lies anywhere within that row's span, including the
    // holes between records.
    return row.kind == Row::Outside && address >= row.first && address < row.first + row.span;
  }

  // Runs after the band is drawn so that the markers lie on top. Holds accepts an address for at
  // most one row, so neither marker is drawn twice.
  void Markers(const Row& row, double band_y) {
    if (check_.damaged.count != 0 && check_.damaged.first_address && Holds(row, *check_.damaged.first_address)) {
      const double x = X(row, *check_.damaged.first_address);
      const double y = band_y + kBandH / 2;
      body_ += "<path class=\"damaged\" d=\"M " + Num(x - 6) + " " + Num(y - 6) + " L " + Num(x + 6) + " " +
               Num(y + 6) + " M " + Num(x - 6) + " " + Num(y + 6) + " L " + Num(x + 6) + " " + Num(y - 6) +
               "\" stroke=\"#b00020\" stroke-width=\"3\" fill=\"none\"/>\n";
      damaged_drawn_ = true;
    }
    if (check_.entry_point && Holds(row, *check_.entry_point)) {
      const double x = X(row, *check_.entry_point);
      const double tip = band_y + kBandH;
      // The tip touches the lower edge of the band at the exact address and the base lies 10
      // pixels below, within the 18 that DrawRow leaves under a band.
      body_ += "<path class=\"entry\" d=\"M " + Num(x - 6) + " " + Num(tip + 10) + " L " + Num(x + 6) + " " +
               Num(tip + 10) + " L " + Num(x) + " " + Num(tip) + " Z\" fill=\"#138a36\"/>\n";
      entry_drawn_ = true;
    }
  }

  void Axis(double from, double to) {
    if (to <= from) return;
    body_ += "<line class=\"axis\" x1=\"" + Num(kAxisX) + "\" y1=\"" + Num(from) + "\" x2=\"" + Num(kAxisX) +
             "\" y2=\"" + Num(to) + "\"/>\n";
  }

  // A zigzag on the axis and the addresses skipped.
  void Break(double y, std::uint64_t skipped, std::uint64_t from, std::uint64_t to) {
    // The relative moves add up to no sideways shift and 20 pixels down, so the zigzag ends back
    // on the axis line.
    body_ += "<path class=\"axis\" d=\"M " + Num(kAxisX) + " " + Num(y) + " l -5 4 l 10 6 l -10 6 l 10 6 l -5 4\"/>\n";
    Text("skip", kBandX, y + 18, "nothing for " + Size(skipped) + " (" + Hex(from) + "\u2013" + Hex(to) + ")");
  }

  static std::string Phrase(const Problem& p) {
    // Escaped here because Verdict puts the phrase into the markup as it is.
    const std::string cg = Xml(CodeGroupLabel(p.code_group));
    switch (p.kind) {
      case ProblemKind::TableCut: return "cut short inside the code-group table";
      case ProblemKind::NoEndRecord: return "no end record (S7) after the data: may be cut short";
      case ProblemKind::Damaged: return "damaged records";
      case ProblemKind::UnreadDataRecords: return "S1/S2 records, not read";
      case ProblemKind::RecordCount: return "wrong record count";
      case ProblemKind::EmptyCodeGroup: return "nothing written to " + cg;
      case ProblemKind::Overlap: return "overlapping code groups";
      case ProblemKind::PastEnd: return "bytes past the end of " + cg;
      case ProblemKind::Rewritten: return "bytes written more than once in " + cg;
      case ProblemKind::Outside: return "records outside every code group";
    }
    return "problems";
  }

  std::string Verdict() const {
    // The check's problems, most serious first, each kind named once (per code group where it
    // is one code group's).
    std::vector<std::string> faults;
    // Counted beforehand so that several empty code groups share one phrase. With three of them,
    // each problem yields "nothing written to 3 code groups" and the duplicate test below keeps
    // the first; a single one is named instead.
    const auto empty = std::count_if(check_.problems.begin(), check_.problems.end(),
                                     [](const Problem& p) { return p.kind == ProblemKind::EmptyCodeGroup; });
    for (const Problem& p : check_.problems) {
      const std::string phrase = p.kind == ProblemKind::EmptyCodeGroup && empty > 1
                                     ? "nothing written to " + std::to_string(empty) + " code groups"
                                     : Phrase(p);
      // Keeping the first of equal phrases preserves the order in which the check listed its
      // problems.
      if (std::find(faults.begin(), faults.end(), phrase) == faults.end()) faults.push_back(phrase);
    }
    // Bytes outside every code group count as data too, so the total starts from them.
    std::uint64_t bytes = check_.outside.bytes;
    for (const CodeGroupCheck& c : check_.code_groups) bytes += c.bytes;
    const std::string counts = Plural(check_.code_groups.size(), "code group", "code groups") + ", " +
                               Plural(bytes, "data byte", "data bytes");
    std::string line;
    if (faults.empty()) {
      line = "<text class=\"verdict\" x=\"20\" y=\"52\">Clean: " + counts + "</text>\n";
    } else {
      std::string all;
      for (std::size_t i = 0; i < faults.size(); ++i) all += (i ? ", " : "") + faults[i];
      line = "<text class=\"verdict\" x=\"20\" y=\"52\"><tspan class=\"bad\">Not clean: " + all + "</tspan>; " +
             counts + "</text>\n";
    }
    return line;
  }

  // The legend and what has no place on a band; returns the height of the picture.
  double Footer(double y) {
    struct Key {
      const char* cls;
      const char* text;
    };
    // The swatches use the same style classes as the bands, so a change of colour in the style
    // sheet reaches the legend as well.
    static const Key kKeys[] = {{"covered", "written"},
                                {"partial", "partly written (a stretch of a pixel or so)"},
                                {"extent", "not written (FF in the .smg file)"},
                                {"past-end", "past the end"},
                                {"overlap", "shared with another code group"},
                                {"outside", "records outside every code group"}};
    double x = 20;
    for (const Key& k : kKeys) {
      body_ += Rect(k.cls, x, y, 18, 12);
      Text("", x + 24, y + 10, k.text);
      // The width of a text is estimated at 7 pixels a character: "written" takes 24 + 49 + 18 =
      // 91, which puts the next swatch at 111. Past x = 800 the legend goes on to a new line.
      x += 24 + 7.0 * static_cast<double>(std::string_view(k.text).size()) + 18;
      if (x > kWidth - 200) {
        x = 20;
        y += 20;
      }
    }
    y += 34;
    const BadRecords& bad = check_.damaged;
    std::string damaged = "Damaged records: ";
    if (bad.count == 0) {
      damaged += "none";
    } else {
      damaged += Grouped(bad.count) + ", the first at file offset " + Grouped(bad.first_offset);
      if (bad.first_address) {
        // The cross is mentioned only if it was drawn; an address that no row holds is still given
        // in words.
        damaged += ", address " + Hex(*bad.first_address) + (damaged_drawn_ ? " (red cross)" : "");
      } else {
        damaged += " (no address could be read)";
      }
    }
    Text(bad.count ? "bad" : "", 20, y, damaged);
    y += 18;
    std::string entry = "Entry point: ";
    if (check_.entry_point) {
      // A readable entry point must come with its file offset, which is used here without a test.
      // The next branch covers an S7 whose address could not be read, the last one a file without
      // any S7.
      entry += Hex(*check_.entry_point) + (entry_drawn_ ? " (green triangle)" : ", in no code group") +
               ", from the S7 at file offset " + Grouped(*check_.entry_point_offset);
    } else if (check_.entry_point_offset) {
      entry += "none readable (the last S7, at file offset " + Grouped(*check_.entry_point_offset) + ")";
    } else {
      entry += "none (no S7 record)";
    }
    Text("", 20, y, entry);
    y += 18;
    Text("skip", 20, y,
         "Each band is drawn to a scale of its own; the axis at the left is broken where no code group and no record "
         "lies.");
    // Leaves 16 pixels under the last line of text and serves as the height of the whole picture.
    return y + 16;
  }

  const SuperfileCheck& check_;
  std::string body_;
  // Set by Markers and read by Footer, so they mean something only once the rows have been drawn.
  bool damaged_drawn_ = false;
  bool entry_drawn_ = false;
};

}  // namespace

// A fresh Picture for each call starts with an empty body and both flags cleared.
std::string MemoryMapSvg(const SuperfileCheck& check, std::string_view file_name) {
  return Picture(check).Draw(file_name);
}

}  // namespace ostrel
