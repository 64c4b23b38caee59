// Doubly linked list of (value, tag) entries. Not thread-safe: its owner locks it.
// Nodes that are popped are kept for reuse (a few hundred at most), so a list that carries
// a steady stream of entries stops allocating once it has reached its working depth.
#pragma once

#include <cstdint>

namespace zltp {

struct ListNode {
    void* value;
    int32_t tag;
    ListNode* previous;
    ListNode* next;
};

struct List {
    ListNode* first;
    ListNode* last;
    int32_t count;
    ListNode* spare;      // nodes kept for reuse
    int32_t spareCount;
};

using ListCallback = void (*)(void* value);

// For a list embedded in another record: an empty head.
void ListInit(List* list);
// For a list embedded in another record: frees every node; values are left alone.
void ListDestroy(List* list);

List* ListNew();
void ListFree(List* list, ListCallback callback);
void ListClear(List* list, ListCallback callback);
// 1, or 0 when no node could be allocated.
int ListPushFront(List* list, void* value, int32_t tag);
int ListPushBack(List* list, void* value, int32_t tag);
// The value, or null when the list is empty.
void* ListPopFront(List* list, int32_t* tag);
void* ListPopBack(List* list, int32_t* tag);
// Removes the first node holding the value: 1 found, 0 not.
int ListRemove(List* list, void* value);
int ListCount(const List* list);
// Unlinks one node (for walks that remove as they go); the node is kept for reuse.
void ListUnlink(List* list, ListNode* node);

} // namespace zltp
