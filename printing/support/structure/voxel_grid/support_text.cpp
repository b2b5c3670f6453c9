/*
 * Writes support points and path segment records as space-separated text and reads them back. Both
 * directions hold an ExactNumbers guard, so the caller's precision, float format and locale do not
 * affect the doubles and are restored when the operator ends. The readers parse into a copy and
 * assign it to the target once the last value has been read; a failure sets failbit and leaves the
 * target alone. The order of the values is the whole format, with no field names stored, so a
 * writer and its reader must change together.
 */
#include "printing/support/structure/voxel_grid/support_text.h"

#include <istream>
#include <limits>
#include <locale>
#include <ostream>

namespace printing {

namespace {

// Full precision and the classic locale for one record; the stream's own
// settings come back afterwards.
class ExactNumbers {
 public:
  explicit ExactNumbers(std::ios& s)
      : stream(s), precision(s.precision(std::numeric_limits<double>::max_digits10)),
        flags(s.flags()), locale(s.imbue(std::locale::classic())) {
    // With neither fixed nor scientific set, the precision counts significant digits. Left on
    // fixed, it would count digits after the point, and 1e-20 would come out as zero.
    s.unsetf(std::ios::floatfield);
  }
  ~ExactNumbers() {
    stream.precision(precision);
    stream.flags(flags);
    stream.imbue(locale);
  }

 private:
  std::ios& stream;
  std::streamsize precision;
  std::ios::fmtflags flags;
  std::locale locale;
};

bool ReadBool(std::istream& in, bool& b) {
  int v = 0;
  if (!(in >> v)) return false;
  b = v != 0;
  return true;
}

// Goes through int because extracting straight into a uint8_t would take one character, not a
// number. Nonzero values become 1.
bool ReadByte(std::istream& in, uint8_t& b) {
  int v = 0;
  if (!(in >> v)) return false;
  b = v != 0 ? 1 : 0;
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SupportPoint& p) {
  ExactNumbers exact(out);
  out << p.point.x << ' ' << p.point.y << ' ' << p.point.z << '\n';
  out << p.is_supported << ' ' << p.is_recoating_resisting_point << ' ' << p.is_recoating_positive_direction << ' '
      << p.use_custom_direction << ' ' << p.custom_direction.x << ' ' << p.custom_direction.y << ' '
      << p.custom_direction.z << ' ' << p.need_to_be_strengthed << ' ' << p.is_critical_point << ' '
      << p.is_single_point_region << ' ' << p.avoid_standing_on_self << ' ' << p.custom_line_a << ' '
      << p.custom_line_b << ' ' << p.type << '\n';
  return out.flush();
}

std::istream& operator>>(std::istream& in, SupportPoint& p) {
  ExactNumbers exact(in);
  // The copy carries over the fields that have no place in the text; a blank SupportPoint would
  // reset them on assignment.
  SupportPoint r = p;
  const bool ok = (in >> r.point.x >> r.point.y >> r.point.z) && ReadBool(in, r.is_supported) &&
                  ReadBool(in, r.is_recoating_resisting_point) && ReadBool(in, r.is_recoating_positive_direction) &&
                  ReadBool(in, r.use_custom_direction) &&
                  (in >> r.custom_direction.x >> r.custom_direction.y >> r.custom_direction.z) &&
                  ReadBool(in, r.need_to_be_strengthed) && ReadBool(in, r.is_critical_point) &&
                  ReadBool(in, r.is_single_point_region) && ReadBool(in, r.avoid_standing_on_self) &&
                  (in >> r.custom_line_a >> r.custom_line_b >> r.type);
  if (ok) p = r;
  else in.setstate(std::ios::failbit);
  return in;
}

std::ostream& operator<<(std::ostream& out, const SupportSegmentRecord& r) {
  ExactNumbers exact(out);
  out << r.start.x << ' ' << r.start.y << ' ' << r.start.z << ' ' << r.end.x << ' ' << r.end.y << ' ' << r.end.z
      << ' ' << r.linkA << ' ' << r.linkB << ' ' << r.width << ' ' << r.sortKey << ' ' << r.value2 << ' ';
  for (uint8_t f : r.flags) out << (f != 0 ? 1 : 0) << ' ';
  out << r.index << ' ' << r.tipDepth << ' ' << r.reserved << ' ' << r.lineMode << ' ' << r.lineA << ' ' << r.lineB
      << ' ' << r.tipCell.x << ' ' << r.tipCell.y << ' ' << r.tipCell.z << ' ' << (r.newFlag != 0 ? 1 : 0) << ' '
      << (r.flagB != 0 ? 1 : 0) << '\n';
  return out.flush();
}

std::istream& operator>>(std::istream& in, SupportSegmentRecord& r) {
  ExactNumbers exact(in);
  SupportSegmentRecord t = r;
  bool ok = static_cast<bool>(in >> t.start.x >> t.start.y >> t.start.z >> t.end.x >> t.end.y >> t.end.z >> t.linkA >>
                              t.linkB >> t.width >> t.sortKey >> t.value2);
  // After one failed read ok stays false, so the remaining flags and the group below are skipped.
  for (uint8_t& f : t.flags) ok = ok && ReadByte(in, f);
  ok = ok && (in >> t.index >> t.tipDepth >> t.reserved >> t.lineMode >> t.lineA >> t.lineB >> t.tipCell.x >>
              t.tipCell.y >> t.tipCell.z) &&
       ReadByte(in, t.newFlag) && ReadByte(in, t.flagB);
  if (ok) r = t;
  else in.setstate(std::ios::failbit);
  return in;
}

}  // namespace printing
