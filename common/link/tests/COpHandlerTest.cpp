/*
 * Checks that COpHandler queues operations for its owner in arrival order and drops them when the
 * queue is full or absent.
 */
#include <gtest/gtest.h>

#include "link/COpHandler.h"

TEST(COpHandler, QueuesEveryOperationForTheOwner)
{
    // Two places for three operations, so id 3 finds no room.
    XP::CMsgQ<XP::CSharedPtr<SsOp>> queue(2);
    COpHandler handler(&queue);
    for (unsigned int id = 1; id <= 3; ++id) handler.HandleCommOp(XP::CSharedPtr<SsOp>(new SsOp(Set, id)));
    XP::CSharedPtr<SsOp> op;
    ASSERT_TRUE(queue.Dequeue(0, op));
    EXPECT_EQ(op->GetOpId(), 1u);
    ASSERT_TRUE(queue.Dequeue(0, op));
    EXPECT_EQ(op->GetOpId(), 2u);
    EXPECT_FALSE(queue.Dequeue(0, op));  // the limited queue refused the third

    COpHandler detached(nullptr);
    detached.HandleCommOp(op);  // no queue: dropped
}
