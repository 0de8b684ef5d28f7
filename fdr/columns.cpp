// What a column's name says it holds, and the warning for a column of
// adjusted p-values chosen as raw ones.
//
// A name is first folded: ASCII letters to lower case, and the separators
// ".", "_", "-" and " " dropped, so that "adj.P.Val", "adj_p_val" and
// "Adj P-Val" all read "adjpval".  The folded name is then read as a
// sequence of known words (at most four):
//
//  - raw p-values: one p-word ("p", "pval", "pvalue", "pvals", ...) alone or
//    beside one word that says the values are not adjusted ("raw",
//    "nominal", "unadjusted", ...): P, P.Value, pvalue, PValue, p_value,
//    pval_nominal, rawp, and the columns of R's model summaries, Pr(>|t|),
//    Pr(>|z|), Pr(>F), Pr(>Chi), Pr(>Chisq);
//  - adjusted p-values: the words of a method of adjustment ("adj",
//    "adjusted", "bh", "by", "fdr", "bonferroni", "holm", "fwer", ...), of
//    q-values ("q", "qval", "qvalue") or of local FDR ("lfdr", "localfdr"),
//    with p-words or not: padj, adj.P.Val, p_adj, p.adjust, FDR, qvalue,
//    q_value, p_BH, p_holm, fdr_bh, pvals_corrected, "FDR q-val", lfdr.  A
//    word that only says "adjusted" ("adj", "corrected") counts together
//    with a p-word or a method, never alone.
//
// Anything else says nothing of p-values (baseMean, stat, B, pi0, pos): the
// whole name must be made of the words, so a word inside a longer name
// ("position", "bypass") is not read.  The lists are the one place where
// hosts learn these names; none keeps a list of its own.
#include <cstddef>
#include <cstring>

#include "tarvel_fdr.h"

namespace {

// The longest folded name that is read; longer names are OTHER.
constexpr std::size_t kMaxFolded = 64;
// The most words one name is read as.
constexpr int kMaxWords = 4;

enum WordKind {
  kWordP,         // names the values as p-values
  kWordRaw,       // says they are not adjusted
  kWordAdjusted,  // says they are adjusted, without naming a method
  kWordMethod,    // names a method of adjustment, or an error rate it controls
  kWordQ,         // names q-values
  kWordLfdr,      // names local false discovery rates
  kWordKinds
};

struct Word {
  const char *text;
  WordKind kind;
};

const Word kWords[] = {
    {"p", kWordP},
    {"pval", kWordP},
    {"pvals", kWordP},
    {"pvalue", kWordP},
    {"pvalues", kWordP},
    {"raw", kWordRaw},
    {"nom", kWordRaw},
    {"nominal", kWordRaw},
    {"unadj", kWordRaw},
    {"unadjusted", kWordRaw},
    {"uncorrected", kWordRaw},
    {"adj", kWordAdjusted},
    {"adjust", kWordAdjusted},
    {"adjusted", kWordAdjusted},
    {"corrected", kWordAdjusted},
    {"bh", kWordMethod},
    {"by", kWordMethod},
    {"bky", kWordMethod},
    {"tsbh", kWordMethod},
    {"tsbky", kWordMethod},
    {"fdr", kWordMethod},
    {"pfdr", kWordMethod},
    {"fwer", kWordMethod},
    {"bonf", kWordMethod},
    {"bonferroni", kWordMethod},
    {"holm", kWordMethod},
    {"hochberg", kWordMethod},
    {"hommel", kWordMethod},
    {"sidak", kWordMethod},
    {"q", kWordQ},
    {"qval", kWordQ},
    {"qvals", kWordQ},
    {"qvalue", kWordQ},
    {"qvalues", kWordQ},
    {"lfdr", kWordLfdr},
    {"localfdr", kWordLfdr},
};

// Whole names of raw p-values that are no sequence of words: the p-value
// columns of R's summaries of fitted models (folded: spaces dropped).
const char *const kRawNames[] = {"pr(>|t|)", "pr(>|z|)", "pr(>f)", "pr(>chi)", "pr(>chisq)", "pr(>|chi|)"};

// The folded name into out (NUL-terminated); false when it is longer than
// kMaxFolded or empty.
bool fold(const char *name, char (&out)[kMaxFolded + 1]) {
  std::size_t n = 0;
  for (const char *c = name; *c != '\0'; ++c) {
    char ch = *c;
    if (ch == '.' || ch == '_' || ch == '-' || ch == ' ') continue;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (n == kMaxFolded) return false;
    out[n++] = ch;
  }
  out[n] = '\0';
  return n > 0;
}

// The words found, counted by kind.
struct Reading {
  int count[kWordKinds] = {};
  int words = 0;
};

// Whether text[0 ..] reads as a sequence of at most kMaxWords - depth words
// that forms a name of `want` (TARVEL_COLUMN_P or TARVEL_COLUMN_ADJUSTED);
// *found receives the words of the first such reading.
bool accepts(const Reading &r, int want);

bool read_words(const char *text, int depth, Reading r, int want, Reading *found) {
  if (*text == '\0') {
    if (!accepts(r, want)) return false;
    *found = r;
    return true;
  }
  if (depth == kMaxWords) return false;
  for (const Word &w : kWords) {
    const std::size_t len = std::strlen(w.text);
    if (std::strncmp(text, w.text, len) != 0) continue;
    Reading next = r;
    ++next.count[w.kind];
    ++next.words;
    if (read_words(text + len, depth + 1, next, want, found)) return true;
  }
  return false;
}

bool accepts(const Reading &r, int want) {
  const int p = r.count[kWordP], raw = r.count[kWordRaw], adjusted = r.count[kWordAdjusted];
  const int named = r.count[kWordMethod] + r.count[kWordQ] + r.count[kWordLfdr];
  if (p > 1) return false;
  if (want == TARVEL_COLUMN_P) return p == 1 && raw <= 1 && adjusted == 0 && named == 0;
  if (raw > 0) return false;
  return named > 0 || (adjusted > 0 && p == 1);
}

// The kind of a name, and for an adjusted one the words it was read as.
int classify(const char *name, Reading *reading) {
  char folded[kMaxFolded + 1];
  if (name == nullptr || !fold(name, folded)) return TARVEL_COLUMN_OTHER;
  for (const char *raw : kRawNames)
    if (std::strcmp(folded, raw) == 0) return TARVEL_COLUMN_P;
  Reading found;
  if (read_words(folded, 0, Reading(), TARVEL_COLUMN_ADJUSTED, &found)) {
    if (reading != nullptr) *reading = found;
    return TARVEL_COLUMN_ADJUSTED;
  }
  if (read_words(folded, 0, Reading(), TARVEL_COLUMN_P, &found)) return TARVEL_COLUMN_P;
  return TARVEL_COLUMN_OTHER;
}

// Appends to a message of a fixed size, cutting it short; the text is
// NUL-terminated whenever size > 0.
class Message {
 public:
  Message(char *buffer, std::size_t size) : buffer_(buffer), size_(buffer == nullptr ? 0 : size) {
    if (size_ > 0) buffer_[0] = '\0';
  }
  void put(char c) {
    if (used_ + 1 >= size_) return;
    buffer_[used_++] = c;
    buffer_[used_] = '\0';
  }
  void text(const char *s) {
    while (*s != '\0') put(*s++);
  }
  // A name as given, in quotes.  Only names made of the known words reach
  // a message, so it stays one line of plain text.
  void name(const char *s) {
    put('"');
    text(s);
    put('"');
  }

 private:
  char *buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace

extern "C" {

int tarvel_column_kind(const char *name) { return classify(name, nullptr); }

int tarvel_column_warning(const char *chosen, const char *const *names, size_t count, char *message, size_t size) {
  Message out(message, size);
  Reading reading;
  if (classify(chosen, &reading) != TARVEL_COLUMN_ADJUSTED) return 0;
  const char *raw = nullptr;
  for (size_t i = 0; names != nullptr && i < count && raw == nullptr; ++i)
    if (names[i] != nullptr && tarvel_column_kind(names[i]) == TARVEL_COLUMN_P) raw = names[i];
  const char *holds = reading.count[kWordLfdr] > 0 ? "local false discovery rates"
                      : reading.count[kWordQ] > 0  ? "q-values"
                                                   : "adjusted p-values";
  out.text("column ");
  out.name(chosen);
  out.text(" holds ");
  out.text(holds);
  out.text(" (its name says so): pi0 and q-values need raw p-values; ");
  if (raw != nullptr) {
    out.text("use column ");
    out.name(raw);
  } else {
    out.text("use the raw p-values");
  }
  return 1;
}

}  // extern "C"
