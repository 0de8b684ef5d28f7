// What column names say they hold, on the headers that real tools write,
// and the warning for a column of adjusted p-values chosen as raw ones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tarvel_fdr.h"

namespace {

// One header line and the kinds expected for it. The two lists run in parallel: kinds[i] is the
// answer for names[i], so a name added to one needs its kind added at the same place in the other.
struct Table {
  const char *tool;
  std::vector<const char *> names;
  std::vector<int> kinds;
};

// One-letter aliases keep each list of kinds short enough to be read against its list of names.
const int O = TARVEL_COLUMN_OTHER;
const int P = TARVEL_COLUMN_P;
const int A = TARVEL_COLUMN_ADJUSTED;

// The headers as the tools write them.
const Table kTables[] = {
    {"limma topTable", {"logFC", "AveExpr", "t", "P.Value", "adj.P.Val", "B"}, {O, O, O, P, A, O}},
    {"DESeq2 results", {"baseMean", "log2FoldChange", "lfcSE", "stat", "pvalue", "padj"}, {O, O, O, O, P, A}},
    {"edgeR topTags", {"logFC", "logCPM", "F", "PValue", "FDR"}, {O, O, O, P, A}},
    {"edgeR exactTest", {"logFC", "logCPM", "PValue"}, {O, O, P}},
    {"PLINK --assoc", {"CHR", "SNP", "BP", "A1", "TEST", "NMISS", "OR", "STAT", "P"}, {O, O, O, O, O, O, O, O, P}},
    {"GWAS summary statistics",
     {"variant_id", "chromosome", "base_pair_location", "effect_allele", "beta", "standard_error", "p_value"},
     {O, O, O, O, O, O, P}},
    {"statsmodels multipletests", {"pvals", "reject", "pvals_corrected"}, {P, O, A}},
    {"R p.adjust columns", {"p", "holm", "hochberg", "hommel", "bonferroni", "BH", "BY", "fdr"}, {P, A, A, A, A, A, A, A}},
    {"Tarvel annotations",
     {"p", "q_value", "lfdr", "p_holm", "p_BH", "p_BY", "p_TSBH", "p_TSBKY", "p_bonferroni"},
     {P, A, A, A, A, A, A, A, A}},
    {"qvalue data frame", {"pvalues", "qvalues", "lfdr"}, {P, A, A}},
    {"R model summary", {"Estimate", "Std. Error", "t value", "Pr(>|t|)"}, {O, O, O, P}},
    {"R glm summary", {"Estimate", "Std. Error", "z value", "Pr(>|z|)"}, {O, O, O, P}},
    {"R anova", {"Df", "Sum Sq", "Mean Sq", "F value", "Pr(>F)", "Pr(>Chi)"}, {O, O, O, O, P, P}},
    {"GSEA report", {"NAME", "SIZE", "ES", "NES", "NOM p-val", "FDR q-val", "FWER p-val"}, {O, O, O, O, P, A, A}},
    {"GTEx eQTL", {"gene_id", "variant_id", "tss_distance", "pval_nominal", "slope", "pval_beta", "qval"},
     {O, O, O, P, O, O, A}},
    {"other spellings",
     {"p-value", "P value", "p.value", "PVAL", "raw_p", "p_raw", "pval_unadjusted", "p.adjusted", "adjusted_pvalue",
      "p_adj", "padjust", "adj_pval", "q.value", "q", "Q-value", "local_fdr", "fdr_bh", "FDR_BH", "bonferroni_p",
      "p_fwer"},
     {P, P, P, P, P, P, P, A, A, A, A, A, A, A, A, A, A, A, A, A}},
    {"names that say nothing of p-values",
     {"gene", "group", "pos", "position", "pi0", "pipeline", "bypass", "Pvalue2", "adj", "corrected", "raw", "",
      "pp", "pvalue_rank", "P.Value.x", "holmes", "padding", "probability"},
     {O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O, O}},
};

TEST(ColumnNames, KindsOfTheHeadersToolsWrite) {
  for (const Table &t : kTables) {
    // ASSERT rather than EXPECT, because the loop below indexes kinds by the length of names and
    // would read past the end of a shorter list. A mismatch ends the whole test, so the tables
    // after it are not looked at.
    ASSERT_EQ(t.names.size(), t.kinds.size()) << t.tool;
    for (std::size_t i = 0; i < t.names.size(); ++i)
      EXPECT_EQ(tarvel_column_kind(t.names[i]), t.kinds[i]) << t.tool << ": \"" << t.names[i] << "\"";
  }
  // A null name is an accepted input and counts as a column of no known kind.
  EXPECT_EQ(tarvel_column_kind(nullptr), O);
  // Case and the separators . _ - and space are ignored, nothing else.
  for (const char *name : {"ADJ.P.VAL", "adj_p_val", "Adj P-Val", "a.d.j.p.v.a.l", "ADJ - P _ VAL"})
    EXPECT_EQ(tarvel_column_kind(name), A) << name;
  // Slash, tab and colon stay part of the name, so these no longer match the adjusted spelling
  // that the loop above finds with dots, spaces and dashes.
  for (const char *name : {"adj/p/val", "adj\tp\tval", "adj:p"}) EXPECT_EQ(tarvel_column_kind(name), O) << name;
}

// Calls tarvel_column_warning with a full-size buffer and checks on each call what holds for all
// inputs: the text is terminated, and the return value is nonzero exactly when the text is not
// empty. The result goes to returned when the caller asks for it.
std::string warning(const char *chosen, const std::vector<const char *> &names, int *returned = nullptr) {
  char message[TARVEL_MESSAGE_SIZE];
  // With no zero byte in the buffer beforehand, the terminator found below can only have been
  // written by the call.
  std::memset(message, 'x', sizeof message);
  // An empty list is passed as a null pointer with count 0, which is how the "qvalue" case below
  // tests the call without any column names.
  const int r = tarvel_column_warning(chosen, names.empty() ? nullptr : names.data(), names.size(), message,
                                      sizeof message);
  if (returned != nullptr) *returned = r;
  EXPECT_NE(std::memchr(message, '\0', sizeof message), nullptr);
  EXPECT_EQ(r != 0, message[0] != '\0') << message;
  return message;
}

// The chosen name decides the wording (adjusted p-values, q-values or local false discovery
// rates), and the list decides the advice. The first raw column in list order is named: "p_value"
// wins over the later "pvalue". A null entry in the list is passed over, and without a raw column
// the advice is the general "use the raw p-values".
TEST(ColumnNames, WarningNamesTheRawColumnWhenThereIsOne) {
  const std::vector<const char *> limma = {"logFC", "AveExpr", "t", "P.Value", "adj.P.Val", "B"};
  const std::vector<const char *> deseq = {"baseMean", "log2FoldChange", "lfcSE", "stat", "pvalue", "padj"};
  struct Case {
    const char *chosen;
    std::vector<const char *> names;
    const char *message;
  } cases[] = {
      {"adj.P.Val", limma,
       "column \"adj.P.Val\" holds adjusted p-values (its name says so): pi0 and q-values need raw p-values; use "
       "column \"P.Value\""},
      {"padj", deseq,
       "column \"padj\" holds adjusted p-values (its name says so): pi0 and q-values need raw p-values; use column "
       "\"pvalue\""},
      {"FDR", {"logFC", "FDR"},
       "column \"FDR\" holds adjusted p-values (its name says so): pi0 and q-values need raw p-values; use the raw "
       "p-values"},
      {"qvalue", {},
       "column \"qvalue\" holds q-values (its name says so): pi0 and q-values need raw p-values; use the raw "
       "p-values"},
      {"lfdr", {"p_value", "pvalue", "lfdr"},
       "column \"lfdr\" holds local false discovery rates (its name says so): pi0 and q-values need raw p-values; "
       "use column \"p_value\""},
      {"q_value", {nullptr, "P"},
       "column \"q_value\" holds q-values (its name says so): pi0 and q-values need raw p-values; use column \"P\""},
  };
  for (const Case &c : cases) {
    int r = 0;
    EXPECT_EQ(warning(c.chosen, c.names, &r), c.message);
    EXPECT_EQ(r, 1);
  }
  // A raw column, a column of another kind, an empty name and a null name all give no warning.
  // Here r starts at 1, and in the loop above at 0, so a result that was never stored fails the
  // check in both.
  for (const char *chosen : {"P.Value", "pvalue", "stat", "B", "", static_cast<const char *>(nullptr)}) {
    int r = 1;
    EXPECT_EQ(warning(chosen, limma, &r), "") << (chosen ? chosen : "NULL");
    EXPECT_EQ(r, 0);
  }
}

TEST(ColumnNames, WarningIsCutShortToTheBuffer) {
  const char *names[] = {"P.Value"};
  const std::string full = warning("adj.P.Val", {"P.Value"});
  // The size includes the terminator, so size - 1 characters of the full text remain: size 1
  // leaves the empty string, and size 10 leaves the nine characters up to the "a" of the column
  // name.
  for (std::size_t size : {1, 2, 10, 40}) {
    // Larger than the largest size tried, 40, so that message[size] is still inside the array and
    // can be checked for the untouched 'x'.
    char message[64];
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(tarvel_column_warning("adj.P.Val", names, 1, message, size), 1);
    EXPECT_EQ(std::string(message), full.substr(0, size - 1));
    EXPECT_EQ(message[size], 'x');  // nothing written beyond the buffer
  }
  // Without a buffer the return value still reports the warning, even when the size given with the
  // null pointer is not 0.
  EXPECT_EQ(tarvel_column_warning("adj.P.Val", names, 1, nullptr, 0), 1);
  EXPECT_EQ(tarvel_column_warning("adj.P.Val", names, 1, nullptr, 100), 1);
}

}  // namespace
