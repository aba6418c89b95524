#include "selection.h"

#include <algorithm>
#include <iterator>

int linetest(std::string_view linetst1, std::string_view inputline) {
  return inputline.starts_with(linetst1) ? 1 : 0;
}

namespace {

// The keywords of the lines that open a zone, a region and a net.
constexpr std::string_view zoneword = kindrow(Kind::zone).word, regionword = kindrow(Kind::region).word,
                           hostword = kindrow(Kind::net).word;

// The first bytes of the lines that the display may show; displayed()
// tells which of them it does.
constexpr std::string_view displayfirst = "ZRH";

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

void StopSet::addkey(std::string_view key) {
  const auto c = static_cast<unsigned char>(key[0]);
  if (always_[c]) return;
  if (nkeys_ == mostkeys) {
    // Too many to compare: every line that starts so is looked at.
    add(c);
    return;
  }
  Prefix& k = keys_[nkeys_++];
  const std::size_t n = std::min<std::size_t>(key.size(), sizeof k.bytes);
  std::memcpy(&k.bytes, key.data(), n);
  std::memset(&k.mask, 0xFF, n);
  setbit(c);
  keyonly[c] = true;
  if (key.size() < 2) {
    leadany(c);  // a key of one byte stops every line that starts with it
  } else {
    leadpair(c, static_cast<unsigned char>(key[1]));
  }
}

void StopSet::leadany(unsigned char c) {
  Leads& l = leads;
  // A byte that stops every line needs no pairs of its own.
  int kept = 0;
  for (int k = 0; k < l.npairs; ++k)
    if (l.pairs[k][0] != c) std::memcpy(l.pairs[kept++], l.pairs[k], 2);
  l.npairs = kept;
  if (std::find(l.any, l.any + l.nany, c) != l.any + l.nany) return;
  if (l.nany == static_cast<int>(sizeof l.any)) {
    l.many = true;
    return;
  }
  l.any[l.nany++] = c;
}

void StopSet::leadpair(unsigned char first, unsigned char second) {
  Leads& l = leads;
  if (std::find(l.any, l.any + l.nany, first) != l.any + l.nany) return;
  for (int k = 0; k < l.npairs; ++k)
    if (l.pairs[k][0] == first && l.pairs[k][1] == second) return;
  if (l.npairs == static_cast<int>(std::size(l.pairs))) {
    l.many = true;
    return;
  }
  l.pairs[l.npairs][0] = first;
  l.pairs[l.npairs][1] = second;
  ++l.npairs;
}

bool StopSet::maystartkey(const char* p, const char* e) const {
  std::uint64_t head;
  if (e - p < static_cast<std::ptrdiff_t>(sizeof head)) return true;
  std::memcpy(&head, p, sizeof head);
  for (int k = 0; k < nkeys_; ++k)
    if ((head & keys_[k].mask) == keys_[k].bytes) return true;
  return false;
}

bool displayed(std::string_view line) {
  return !line.empty() && displayfirst.find(line[0]) != std::string_view::npos &&
         (line[0] != 'H' || (line.size() > 2 && line[2] == 's'));
}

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
  if (shown)
    for (char c : displayfirst) s.add(static_cast<unsigned char>(c));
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
