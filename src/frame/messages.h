// Every fatal message of the library, in one place.  The texts are part of
// the interface: hosts and scripts match on them, so they stay exactly as
// they are, spelling included.
#ifndef TARVEL_FRAME_MESSAGES_H
#define TARVEL_FRAME_MESSAGES_H

namespace tarvel {
namespace msg {

constexpr const char kCvector[] = "allocation failure in cvector()";
constexpr const char kIvector[] = "allocation failure in ivector()";
constexpr const char kDvector[] = "allocation failure in dvector()";
constexpr const char kImatrixTable[] = "allocation failure 1 in imatrix()";
constexpr const char kDmatrixTable[] = "allocation failure 1 in dmatrix()";
constexpr const char kDmatrixRow[] = "allocation failure 2 in dmatrix()";
constexpr const char kIarray[] = "allocation failure in iarray()";
constexpr const char kDarray[] = "allocation failure in darray()";
constexpr const char kStDevSize[] = "Sample size must be greater that 1 when calculating Stdev!";
constexpr const char kBetacf[] = "a or b too big, or MAXIT too small in betacf";
constexpr const char kBetai[] = "Bad x in Routine betai";
constexpr const char kChoose[] = "n<=0 or m<0!";
constexpr const char kHkOrder[] = "r is greater than k in hk";
constexpr const char kHkZero[] = "Zero r or k value in hk";

}  // namespace msg
}  // namespace tarvel

#endif
