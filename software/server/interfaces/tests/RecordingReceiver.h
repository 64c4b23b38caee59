// A recording stand-in for a plug-in receiver (ZLTP, Zixi: an input with Configure,
// GetStatus(reset) and a packets-per-datagram subscription), for the control objects' tests:
// every call is a line "call#id" in its record, the status it answers is the record's.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CSlice.h"
#include "CSubscriberList.h"
#include "vireo/TsPacket.h"

template <class Config, class Status>
struct ReceiverRecord {
  std::mutex lock;
  std::vector<std::string> calls;
  Status status;
  Config config;  // the last configuration given
  int created = 0;
  int alive = 0;
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
};

template <class Base, class Config, class Status>
class RecordingReceiver : public Base {
 public:
  typedef ReceiverRecord<Config, Status> Record_t;
  explicit RecordingReceiver(Record_t& record) : m_Record(record) {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Id = std::to_string(++m_Record.created);
    ++m_Record.alive;
    m_Record.calls.push_back("create#" + m_Id);
  }
  ~RecordingReceiver() override {
    std::lock_guard<std::mutex> g(m_Record.lock);
    --m_Record.alive;
    m_Record.calls.push_back("destroy#" + m_Id);
  }
  void Start() override { m_Record.Add("start#" + m_Id); }
  void Stop() override { m_Record.Add("stop#" + m_Id); }
  void Configure(const Config& c) override {
    std::lock_guard<std::mutex> g(m_Record.lock);
    m_Record.config = c;
    m_Record.calls.push_back("configure#" + m_Id);
  }
  Status GetStatus(bool reset) override {
    std::lock_guard<std::mutex> g(m_Record.lock);
    Status s = m_Record.status;
    if (reset) m_Record.status = Status();
    return s;
  }
  void SubscribeTpPerPacket(const typename Base::CountFunctor_t& f) override { m_Counts.Subscribe(f); }
  void UnsubscribeTpPerPacket(const typename Base::CountFunctor_t& f) override { m_Counts.Unsubscribe(f); }
  void Count(unsigned n) { m_Counts(n); }
  // n packets now, for the bitrate.
  void Feed(unsigned n) {
    unsigned char bytes[188] = {0x47};
    for (unsigned i = 0; i < n; ++i) this->SendPacket(Vireo::TsPacket(XP::CSlice<unsigned char>(bytes, 188)));
  }

 private:
  Record_t& m_Record;
  std::string m_Id;
  XP::CSubscriberList<void(unsigned int)> m_Counts;
};
