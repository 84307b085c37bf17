/*
 * Exercises the Document node store: creating nodes, linking and moving them between parents,
 * splitting the class attribute from the others, and keeping text either copied or as a range of a
 * borrowed input. No state is shared between tests. Nodes are named by NodeId and start out
 * unlinked; append, insertBefore, reparentChildren and detach then change the links, which the
 * helpers read back through children() and node(). Broken preconditions abort the process, so they
 * are checked as death tests that match the abort message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html/document.h"

namespace velarn::html {
namespace {

std::vector<uint32_t> childIds(const Document& doc, NodeId parent) {
  std::vector<uint32_t> ids;
  for (NodeId c : doc.children(parent)) ids.push_back(c.value());
  return ids;
}

// Walks the child chain both ways and checks the links agree.
void expectConsistent(const Document& doc, NodeId parent) {
  const Node& p = doc.node(parent);
  // Starts empty, so the first child must have no previous sibling, and a parent without children
  // must have an empty lastChild.
  OptionalNodeId previous;
  for (NodeId c : doc.children(parent)) {
    EXPECT_EQ(doc.node(c).parent, parent);
    EXPECT_EQ(doc.node(c).previousSibling, previous);
    previous = c;
  }
  EXPECT_EQ(p.lastChild, previous);
}

NodeId element(Document& doc, Atom local, std::vector<Attribute> attrs = {}) {
  return doc.createElement(QualifiedName::html(local), attrs);
}

TEST(Document, FreshDocumentHasPlaceholderAndDocumentNode) {
  Document doc = Document::withCapacity(32);
  // Ids count up from zero in creation order: the placeholder holds 0 and the document node 1, so
  // the first node created below gets 2.
  EXPECT_EQ(doc.nodeCount(), 2u);
  EXPECT_TRUE(doc.elements().empty());
  EXPECT_FALSE(doc.node(documentId).firstChild);
  EXPECT_EQ(doc.createComment("x").value(), 2u);
}

TEST(Document, AbsurdCapacityIsOnlyAHint) {
  // Reserving this many nodes literally would exhaust memory, so a huge capacity must still give
  // an ordinary fresh document.
  Document doc = Document::withCapacity(4294967295u);
  EXPECT_EQ(doc.nodeCount(), 2u);
  Document doc2 = Document::withCapacity(SIZE_MAX);
  EXPECT_EQ(doc2.nodeCount(), 2u);
}

TEST(DocumentDeathTest, InvariantsAbortWithTheirMessages) {
  // EXPECT_DEATH runs its statement in a child process and matches the text against stderr, so
  // `doc` here stays usable after each abort.
  EXPECT_DEATH(NodeId(0), "Value is zero");
  Document doc = Document::withCapacity(4);
  NodeId text = doc.createText("t");
  EXPECT_DEATH(doc.element(text), "Not an element");
  EXPECT_DEATH(doc.node(NodeId(99)), "out of range");
}

TEST(Document, ClassIsTakenOutAndLastAttributeTakesItsPlace) {
  Document doc = Document::withCapacity(4);
  auto a = [](Atom n, std::string_view v) { return Attribute{QualifiedName::attribute(n), v}; };
  NodeId p = element(doc, atoms::p, {a(atoms::class_, "a"), a(atoms::id, "i"), a(atoms::title, "t")});
  auto attrs = doc.attributes(p);
  ASSERT_EQ(attrs.size(), 2u);
  // Removal fills the gap with the last entry instead of shifting: class, id, title becomes title,
  // id. Code that needs source order cannot rely on the order of attributes().
  EXPECT_EQ(attrs[0].name.local, atoms::title);
  EXPECT_EQ(attrs[1].name.local, atoms::id);
  const ElementData& e = doc.element(p);
  EXPECT_TRUE(e.hasClass);
  EXPECT_EQ(e.classAttribute.value, "a");
  EXPECT_TRUE(e.classAttribute.single);
  // A value that is one single name gets no mask, so zero here does not mean that the element has
  // no class.
  EXPECT_EQ(e.classAttribute.classMask, 0u);

  // Only the first class attribute moves; later ones and appended ones stay.
  NodeId q = element(doc, atoms::p, {a(atoms::id, "i"), a(atoms::class_, "x"), a(atoms::class_, "y")});
  ASSERT_EQ(doc.attributes(q).size(), 2u);
  EXPECT_EQ(doc.attributes(q)[1].name.local, atoms::class_);
  EXPECT_EQ(doc.element(q).classAttribute.value, "x");
  // Extraction happens only at creation. A class appended later is stored as an ordinary
  // attribute, taking the count from 2 to 3.
  doc.appendAttribute(q, a(atoms::class_, "z"));
  EXPECT_EQ(doc.attributes(q).size(), 3u);
}

// A value is single when it is not empty and holds no space, tab, LF, FF or CR. Vertical tab and
// no-break space do not separate names. Blank values are neither single nor given a mask.
TEST(Document, ClassMaskAndSingle) {
  struct Case {
    std::string value;
    bool single;
    std::vector<std::string> names;
  } cases[] = {
      {" a  b ", false, {"a", "b"}},
      {"", false, {}},
      {"   ", false, {}},
      {"a\xC2\xA0" "b", true, {}},  // a no-break space is part of the name
      {"a\vb", true, {}},
      {"a\tb\nc\rd\fe", false, {"a", "b", "c", "d", "e"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ClassAttribute cls = ClassAttribute::fromValue(c.value);
    EXPECT_EQ(cls.single, c.single);
    uint64_t mask = 0;
    // Bit 0 is set along with the bit for each name, so the mask of a list with names is never
    // zero. A name whose hash is a multiple of 64 adds nothing beyond bit 0.
    for (const auto& n : c.names) mask |= 1ull | (1ull << (hash32(n) % 64));
    EXPECT_EQ(cls.classMask, mask);
  }
}

TEST(Document, AppendMovesInsertBeforeAndReparent) {
  Document doc = Document::withCapacity(8);
  NodeId a = element(doc, atoms::div), b = element(doc, atoms::div);
  NodeId x = doc.createText("x"), y = doc.createText("y"), z = doc.createText("z");
  doc.append(a, x);
  doc.append(a, y);
  doc.append(a, z);
  doc.append(b, y);  // moves
  EXPECT_EQ(childIds(doc, a), (std::vector<uint32_t>{x.value(), z.value()}));
  EXPECT_EQ(childIds(doc, b), (std::vector<uint32_t>{y.value()}));
  expectConsistent(doc, a);

  // The sibling comes first and the node to insert second. y is still linked under b, so it has to
  // be unlinked there, which leaves b empty.
  doc.insertBefore(x, y);
  EXPECT_EQ(childIds(doc, a), (std::vector<uint32_t>{y.value(), x.value(), z.value()}));
  EXPECT_FALSE(doc.node(b).firstChild);
  expectConsistent(doc, a);

  NodeId w = doc.createText("w");
  doc.append(b, w);
  // Moves from the first argument to the second. The children keep their order and go after w,
  // which b already holds.
  doc.reparentChildren(a, b);
  EXPECT_EQ(childIds(doc, b), (std::vector<uint32_t>{w.value(), y.value(), x.value(), z.value()}));
  EXPECT_FALSE(doc.node(a).firstChild);
  EXPECT_FALSE(doc.node(a).lastChild);
  expectConsistent(doc, b);
}

TEST(Document, InsertBeforeParentlessSibling) {
  Document doc = Document::withCapacity(4);
  NodeId s = doc.createText("s"), n = doc.createText("n");
  // Without a parent there is no firstChild or lastChild to update; just the two sibling links are
  // made, and n stays parentless too.
  doc.insertBefore(s, n);
  EXPECT_FALSE(doc.node(n).parent);
  EXPECT_EQ(doc.node(n).nextSibling, s);
  EXPECT_EQ(doc.node(s).previousSibling, n);
}

TEST(Document, TextsAreCopiedAndGrow) {
  Document doc = Document::withCapacity(4);
  std::string source = "abc";
  NodeId t = doc.createText(source);
  // Changing the source after creation shows that the node holds its own copy, as no input was
  // borrowed.
  source[0] = 'X';
  doc.appendText(t, "def");
  EXPECT_EQ(doc.text(t), "abcdef");
}

// A text inside the borrowed input is its offset and length there (no record); the
// first append moves it into the arena, leaving the input as it was.
TEST(Document, BorrowedTextsAreRangesOfTheInputUntilTheyGrow) {
  // Declared before the document so that it outlives the ranges pointing into it. "abc" starts at
  // offset 3 and "de" at offset 10.
  const std::string input = "<p>abc</p>de";
  Document doc = Document::withCapacity(4);
  doc.borrowFrom(input);
  NodeId t = doc.createText(std::string_view(input).substr(3, 3));
  NodeId next = doc.createText(std::string_view(input).substr(10, 2));
  EXPECT_TRUE(doc.node(t).isBorrowedText());
  EXPECT_EQ(doc.node(t).textRecord(), nullptr);
  // Comparing pointers, not characters, proves that nothing was copied.
  EXPECT_EQ(doc.text(t).data(), input.data() + 3);
  EXPECT_EQ(doc.text(next), "de");
  // Appending nothing does not count as growth, so the text stays a range.
  doc.appendText(t, "");
  EXPECT_TRUE(doc.node(t).isBorrowedText());
  doc.appendText(t, "XY");
  EXPECT_FALSE(doc.node(t).isBorrowedText());
  doc.appendText(t, "Z");
  EXPECT_EQ(doc.text(t), "abcXYZ");
  EXPECT_EQ(doc.text(next), "de");
  // Had "XY" been written in place, it would have overwritten the "</" that follows "abc".
  EXPECT_EQ(input, "<p>abc</p>de");
  // Texts from elsewhere are copied; so is the empty text.
  std::string other = "xyz";
  NodeId copied = doc.createText(other);
  other[0] = '!';
  EXPECT_FALSE(doc.node(copied).isBorrowedText());
  EXPECT_EQ(doc.text(copied), "xyz");
  EXPECT_FALSE(doc.node(doc.createText(std::string_view(input).substr(3, 0))).isBorrowedText());
}

TEST(DocumentDeathTest, TextOfAnotherKindAndLateBorrowingAbort) {
  Document doc = Document::withCapacity(4);
  NodeId comment = doc.createComment("c");
  EXPECT_DEATH(doc.text(comment), "Not a text node");
  EXPECT_DEATH(doc.appendText(comment, "x"), "Not a text node");
  // No input was set before, yet this aborts because a node already exists; borrowFrom belongs
  // right after construction.
  EXPECT_DEATH(doc.borrowFrom("input"), "borrowed input set once");
}

TEST(Document, DetachedElementStaysRecorded) {
  Document doc = Document::withCapacity(4);
  NodeId e = element(doc, atoms::p);
  // elements() is filled by addElement, not by linking into the tree, so detaching removes the
  // node from its parent but not from this list.
  doc.addElement(e);
  doc.append(documentId, e);
  doc.detach(e);
  EXPECT_EQ(doc.elements().size(), 1u);
  EXPECT_FALSE(doc.node(documentId).firstChild);
}

}  // namespace
}  // namespace velarn::html
