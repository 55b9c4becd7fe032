#include "mz/document_gate.hpp"

#include <gtest/gtest.h>

#include <set>

namespace mz {
namespace {

TEST(DocumentGate, NothingIsAcceptedBeforeTheFirstOwnDocument) {
  DocumentGate gate;
  EXPECT_FALSE(gate.accepts(""));
  EXPECT_FALSE(gate.accepts("anything"));
  EXPECT_FALSE(gate.ownDocument());
  gate.loadStarted();
  EXPECT_FALSE(gate.accepts(""));
}

TEST(DocumentGate, EachCommittedOwnDocumentGetsItsOwnToken) {
  DocumentGate gate;
  std::set<std::string> seen;
  std::string previous;
  for (int i = 0; i < 50; ++i) {
    gate.loadStarted();
    const std::string token = gate.committed(true);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_TRUE(seen.insert(token).second) << "token repeated";
    EXPECT_TRUE(gate.accepts(token));
    // The document before it speaks no more.
    if (!previous.empty()) {
      EXPECT_FALSE(gate.accepts(previous));
    }
    previous = token;
  }
}

TEST(DocumentGate, AProvisionalLoadSilencesTheCurrentDocument) {
  DocumentGate gate;
  gate.loadStarted();
  const std::string token = gate.committed(true);
  gate.loadStarted();  // e.g. a redirect chain towards another address has begun
  EXPECT_FALSE(gate.accepts(token));
  EXPECT_FALSE(gate.ownDocument());
  // It failed before committing: the document that stayed is heard again.
  gate.loadFailed();
  EXPECT_TRUE(gate.accepts(token));
  EXPECT_TRUE(gate.ownDocument());
}

TEST(DocumentGate, AnotherOriginsDocumentGetsNoTokenAndEndsTheOldOne) {
  DocumentGate gate;
  gate.loadStarted();
  const std::string own = gate.committed(true);
  gate.loadStarted();
  EXPECT_EQ(gate.committed(false), "");
  EXPECT_FALSE(gate.accepts(own));
  EXPECT_FALSE(gate.accepts(""));
  EXPECT_FALSE(gate.ownDocument());
  // Coming back to an own document gives a new token, never the old one.
  gate.loadStarted();
  const std::string again = gate.committed(true);
  EXPECT_NE(again, own);
  EXPECT_TRUE(gate.accepts(again));
}

TEST(DocumentGate, NearMissesAreRefused) {
  DocumentGate gate;
  const std::string token = gate.committed(true);
  std::string changed = token;
  changed.back() = changed.back() == '0' ? '1' : '0';
  for (const std::string& bad : {changed, token.substr(1), token + "0", std::string(32, '0'), std::string()}) {
    EXPECT_FALSE(gate.accepts(bad)) << bad;
  }
}

}  // namespace
}  // namespace mz
