// Service records come from remote devices: any bytes must parse without
// reading outside them, and what the parser keeps must hold together.
#include <cstddef>
#include <cstdint>

#include "ozrSDPParser.h"

using namespace ozr;

namespace {

void Check(bool Ok) {
  if (!Ok) __builtin_trap();
}

bool SameAttribute(const TozrSDPAttribute& A, const TozrSDPAttribute& B) {
  if (A.ID() != B.ID() || A.Elements().Count() != B.Elements().Count()) return false;
  for (int I = 0; I < A.Elements().Count(); ++I) {
    const auto& X = A.Elements().Items(I);
    const auto& Y = B.Elements().Items(I);
    if (X.ElementType() != Y.ElementType() || X.Size() != Y.Size()) return false;
    for (uint32_t J = 0; J < X.Size(); ++J)
      if (X.Data()[J] != Y.Data()[J]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const TozrSDPParser Whole(Data, Size);

  // Everything kept came from the input: the data bytes cannot outnumber it.
  size_t Kept = 0;
  for (const auto& R : Whole.Records()) {
    Check(R.AttributeByID(0x0000) == nullptr);
    for (const auto& A : R.Attributes()) {
      Check(R.AttributeByID(A.ID()) != nullptr);
      for (const auto& E : A.Elements()) {
        Check(E.Data().size() == E.Size());
        Check(E.ElementType() < 32);
        Kept += E.Size();
        volatile uint32_t Sink = E.AsByte() + E.AsWord() + E.AsCardinal();
        (void)Sink;
      }
    }
  }
  Check(Kept <= Size);
  Check(Whole.Status() == psOK || Whole.ErrorOffset() < Size);

  // A cut-short input keeps only what the whole one has, in the same order.
  const TozrSDPParser Part(Data, Size / 2);
  Check(Part.Records().Count() <= Whole.Records().Count());
  for (int R = 0; R < Part.Records().Count(); ++R) {
    const auto& P = Part.Records().Items(R);
    const auto& W = Whole.Records().Items(R);
    Check(P.Handle() == W.Handle());
    Check(P.Attributes().Count() <= W.Attributes().Count());
    for (int A = 0; A < P.Attributes().Count(); ++A)
      Check(SameAttribute(P.Attributes().Items(A), W.Attributes().Items(A)));
  }
  return 0;
}
