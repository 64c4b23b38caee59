/*
 * Keeps values in a doubly linked chain and recycles its nodes through a singly linked spare
 * stack. Pushes draw a node from that stack before asking malloc; pops and removals go through
 * ListUnlink, which hands the node back. An unlinked node may be reused or freed at once, so its
 * fields must be read beforehand.
 */
#include "platform/List.h"

#include <cstdlib>

namespace zltp {

namespace {

const int32_t kSpareLimit = 256;

ListNode* TakeNode(List* list)
{
    if (list->spare) {
        ListNode* node = list->spare;
        list->spare = node->next;
        --list->spareCount;
        return node;
    }
    return static_cast<ListNode*>(std::malloc(sizeof(ListNode)));
}

void GiveNode(List* list, ListNode* node)
{
    // Popping 300 nodes in a row, starting with no spares, keeps 256 and frees the other 44.
    if (list->spareCount >= kSpareLimit) {
        std::free(node);
        return;
    }
    node->next = list->spare;
    list->spare = node;
    ++list->spareCount;
}

} // namespace

void ListInit(List* list)
{
    list->first = list->last = nullptr;
    list->count = 0;
    list->spare = nullptr;
    list->spareCount = 0;
}

void ListDestroy(List* list)
{
    // Clearing moves nodes onto the spare stack, so it has to come before the loop that frees that
    // stack.
    ListClear(list, nullptr);
    while (list->spare) {
        ListNode* node = list->spare;
        list->spare = node->next;
        std::free(node);
    }
    list->spareCount = 0;
}

List* ListNew()
{
    // Zeroed memory equals what ListInit sets up, so no further call is needed; null without
    // memory.
    List* list = static_cast<List*>(std::calloc(1, sizeof(List)));
    return list;
}

void ListFree(List* list, ListCallback callback)
{
    if (!list)
        return;
    ListClear(list, callback);
    ListDestroy(list);
    std::free(list);
}

void ListClear(List* list, ListCallback callback)
{
    if (!list)
        return;
    while (list->first) {
        // The entry is unlinked before its callback runs, and the loop rereads first, so a
        // callback may itself push or pop.
        void* value = ListPopFront(list, nullptr);
        if (callback)
            callback(value);
    }
}

static int Push(List* list, void* value, int32_t tag, bool front)
{
    ListNode* node = TakeNode(list);
    if (!node)
        return 0;
    node->value = value;
    node->tag = tag;
    if (front) {
        node->previous = nullptr;
        node->next = list->first;
        if (list->first)
            list->first->previous = node;
        else
            list->last = node;
        list->first = node;
    } else {
        node->next = nullptr;
        node->previous = list->last;
        if (list->last)
            list->last->next = node;
        else
            list->first = node;
        list->last = node;
    }
    ++list->count;
    return 1;
}

int ListPushFront(List* list, void* value, int32_t tag)
{
    return Push(list, value, tag, true);
}

int ListPushBack(List* list, void* value, int32_t tag)
{
    return Push(list, value, tag, false);
}

// A walk must read node->next before this call: GiveNode reuses that field for the spare stack or
// frees the node.
void ListUnlink(List* list, ListNode* node)
{
    if (node->previous)
        node->previous->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        list->last = node->previous;
    --list->count;
    GiveNode(list, node);
}

void* ListPopFront(List* list, int32_t* tag)
{
    ListNode* node = list->first;
    if (!node)
        return nullptr;
    void* value = node->value;
    if (tag)
        *tag = node->tag;
    ListUnlink(list, node);
    return value;
}

void* ListPopBack(List* list, int32_t* tag)
{
    ListNode* node = list->last;
    if (!node)
        return nullptr;
    void* value = node->value;
    if (tag)
        *tag = node->tag;
    ListUnlink(list, node);
    return value;
}

int ListRemove(List* list, void* value)
{
    for (ListNode* node = list->first; node; node = node->next) {
        if (node->value == value) {
            // Returning at once matters, as the loop's step would read a next that no longer
            // belongs to the list.
            ListUnlink(list, node);
            return 1;
        }
    }
    return 0;
}

int ListCount(const List* list)
{
    return list ? list->count : 0;
}

} // namespace zltp
