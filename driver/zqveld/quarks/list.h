// A circular intrusive list: the head and every node are {next, previous}; an empty head and an
// unlinked node point to themselves.
#ifndef ZQVELD_LIST_H
#define ZQVELD_LIST_H

namespace nZQVELD000 {

struct tListNode {
    tListNode* next;
    tListNode* previous;

    void initialize()
    {
        next = this;
        previous = this;
    }
    bool isLinked() const { return next != this; }
};

class tList {
public:
    tList() { head_.initialize(); }
    tList(const tList&) = delete;
    tList& operator=(const tList&) = delete;

    void initialize() { head_.initialize(); }
    bool isNotEmpty() const { return head_.next != &head_; }

    void append(tListNode* node)
    {
        node->previous = head_.previous;
        node->next = &head_;
        head_.previous->next = node;
        head_.previous = node;
    }

    void prepend(tListNode* node)
    {
        node->next = head_.next;
        node->previous = &head_;
        head_.next->previous = node;
        head_.next = node;
    }

    // Leaves the node pointing to itself; unlinking an unlinked node changes nothing.
    static void unlink(tListNode* node)
    {
        node->previous->next = node->next;
        node->next->previous = node->previous;
        node->initialize();
    }

    // Walks from first() while the node is not end().
    tListNode* first() { return head_.next; }
    const tListNode* end() const { return &head_; }

private:
    tListNode head_;
};

} // namespace nZQVELD000

#endif
