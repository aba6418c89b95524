#include "select/selection.h"

#include <algorithm>

#include "listbytes.h"

int linetest(std::string_view linetst1, std::string_view inputline) {
  return inputline.starts_with(linetst1) ? 1 : 0;
}

namespace {

// Whether line ends a segment of a kind whose row gives endwords: the line
// starts with one of the first endwords keywords of kinds[].
bool endsegment(std::string_view line, std::size_t endwords) {
  for (std::size_t k = 0; k < endwords; ++k)
    if (linetest(kinds[k].word, line)) return true;
  return false;
}

// Zone tracking looks at the first byte only.
constexpr char zonefirst = 'Z';

}  // namespace

Selector::Selector(const Criteria& c) : crit_(c) {
  std::size_t longestkey = regionword.size(), longestzone = 0;
  for (const Entry& e : crit_.entries) {
    if (e.lineflag != Kind::allzones && !e.lintest.empty())
      keystart_[static_cast<unsigned char>(e.lintest[0])] = true;
    longestkey = std::max(longestkey, e.lintest.size());
    longestzone = std::max(longestzone, e.zontest.size());
  }
  zonekeep_ = longestzone + 1;
  held_.assign(crit_.typed.size(), false);
  unheld_ = held_.size();
  headsize_ = std::max(longestkey, zoneword.size() + 1 + zonekeep_);
}

StopSet Selector::stops(bool shown) const {
  StopSet s;
  s.add(eofbyte);
  s.add(zonefirst);
  if (copying()) {
    s.add(';');  // dropped, or a bare ";" line that goes out as CR LF
    for (std::size_t k = 0; k < endwords_; ++k) s.add(static_cast<unsigned char>(kinds[k].word[0]));
  }
  if (shown) s.show();
  // While searching, a key opens a segment; while copying, it may still
  // hold a criterion that nothing has held yet.
  if (!copying() || unheld_ > 0)
    for (const Entry& e : crit_.entries)
      if (e.lineflag != Kind::allzones && !e.lintest.empty()) s.addkey(e.lintest);
  return s;
}

bool Selector::opens(const Entry& e, std::string_view line) const {
  return e.lineflag != Kind::allzones && linetest(e.lintest, line) &&
         (!restricted(e.zontest) || e.zontest == curzone_);
}

void Selector::markheld(std::string_view line) {
  for (const Entry& e : crit_.entries)
    if (e.criterion >= 0 && !held_[static_cast<std::size_t>(e.criterion)] && opens(e, line)) {
      held_[static_cast<std::size_t>(e.criterion)] = true;
      --unheld_;
    }
}

bool Selector::zonecontext() const {
  if (crit_.zoneflag) return true;
  for (const Entry& e : crit_.entries)
    if (e.zontest == curzone_) return true;
  return false;
}

unsigned Selector::select(std::string_view line) {
  const char first = line[0];

  if (first == zonefirst) {
    // The zone number runs from just after "Zone," to the next comma or the
    // line end; a Zone line without a number keeps the current zone. Past
    // the longest qualifier, more of the number changes nothing.
    std::size_t stop = zoneword.size() + 1;
    while (stop < line.size() && line[stop] != ',' && line[stop] != '\r' && line[stop] != '\n')
      ++stop;
    if (stop > zoneword.size() + 1)
      curzone_.assign(line.substr(zoneword.size() + 1, std::min(stop - zoneword.size() - 1, zonekeep_)));
  }

  if (first == ';' && !(copying() && line.starts_with(";\n"))) return 0;

  if (unheld_ > 0 && keystart_[static_cast<unsigned char>(first)]) markheld(line);

  unsigned acts = 0;
  if (copying()) {
    if (!endsegment(line, endwords_)) return copyline;
    flag_ = true;
    acts = closebefore;
  }

  if (keystart_[static_cast<unsigned char>(first)]) {
    for (const Entry& e : crit_.entries) {
      if (!opens(e, line)) continue;
      flag_ = false;
      active_ = e.lineflag;
      endwords_ = kindrow(active_).endwords;
      return acts | copyline;
    }
  }

  if (linetest(zoneword, line) && zonecontext()) acts |= copyline | closeafter;
  return acts;
}
