// Binds bridge messages to the document that sent them. Each window's main frame gets a fresh
// token every time a document of the program's own origin commits; the token reaches only that
// document's bridge script. While a load is provisional nothing is accepted, and a document of
// any other origin gets no token at all.
#pragma once

#include <string>
#include <string_view>

namespace mz {

class DocumentGate {
 public:
  // A main-frame load began; until it commits (or fails) no message is accepted.
  void loadStarted();
  // The main frame committed a new document. Answers the token for it when the document is the
  // program's own, else an empty string (and nothing is accepted until the next own commit).
  std::string committed(bool ownDocument);
  // The provisional load ended without a commit: the document that was shown stays, and so does
  // its token.
  void loadFailed();
  // Whether a message carrying `token` comes from the current own document.
  bool accepts(std::string_view token) const;
  // An own document is committed and no load is under way (events may go into it).
  bool ownDocument() const { return !provisional_ && !token_.empty(); }

 private:
  std::string token_;         // of the committed own document; empty: none
  bool provisional_ = false;  // a load is between start and commit
};

// 32 hex digits from the system's random source (empty if there is none).
std::string randomToken();

}  // namespace mz
