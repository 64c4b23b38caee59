/*
 * Stores the text of each setting in a tree and decides from the stored text whether a write is a
 * change. A change is noted in three places: the setting's own mark, the set of instances and one
 * flag for the whole cache. SetValue raises them and ClearChangedFlags lowers them together, while
 * the values stay as the baseline for the next comparison.
 */
#include "VarCache.h"

#include <ostream>

#include "Redact.h"

using Talon::CParam;

bool VarCache::SetValue(const std::string& label, const std::string& instance, const std::string& value) {
  bool changed = true;
  if (DoesVarExist(label, instance)) {
    const CParam& cached = static_cast<const CParam&>(m_cache)[label][instance];
    changed = cached["value"].ToString() != value;
  }
  CParam& setting = m_cache[label][instance];
  setting["value"] = value;
  // Marks are only raised here: after 5, 6 and 5 again in one transaction the setting still counts
  // as changed.
  if (changed) {
    setting["changed"] = true;
    m_changed = true;
    m_changedInsts.insert(instance);
  } else if (!setting.KeyExists("changed")) {
    setting["changed"] = false;
  }
  return changed;
}

CParam VarCache::GetValue(const std::string& label, const std::string& instance) const {
  if (!DoesVarExist(label, instance)) return CParam();
  return m_cache[label][instance]["value"];
}

bool VarCache::HasChanged(const std::string& label, const std::string& instance) const {
  if (!DoesVarExist(label, instance)) return false;
  const CParam& mark = m_cache[label][instance]["changed"];
  return mark.IsBool() && mark.ToBool(false);
}

void VarCache::ClearChangedFlags() {
  for (size_t i = 0; i < m_cache.Length(); ++i) {
    CParam& insts = m_cache[m_cache.GetKey(i)];
    for (size_t j = 0; j < insts.Length(); ++j) insts[insts.GetKey(j)]["changed"] = false;
  }
  m_changedInsts.clear();
  m_changed = false;
}

std::set<std::string> VarCache::GetInsts(const std::string& label) const {
  std::set<std::string> out;
  const CParam& insts = m_cache[label];
  for (size_t i = 0; i < insts.Length(); ++i) out.insert(insts.GetKey(i));
  return out;
}

bool VarCache::DoesVarExist(const std::string& label, const std::string& instance) const {
  return m_cache.KeyExists(label) && m_cache[label].KeyExists(instance);
}

void VarCache::RemoveFromCache(const std::string& label, const std::string& instance) {
  if (!DoesVarExist(label, instance)) return;
  // This refers into the tree, so it must not be used once the label is removed.
  CParam& insts = m_cache[label];
  insts.RemoveKey(instance);
  if (insts.Length() == 0) m_cache.RemoveKey(label);
}

CParam VarCache::Redacted() const {
  // Masking works on a copy, so the stored secrets stay usable; the label alone decides what is
  // masked.
  CParam out = m_cache;
  for (size_t i = 0; i < out.Length(); ++i) {
    const std::string label = out.GetKey(i);
    if (!XP::IsSecretName(label)) continue;
    CParam& insts = out[label];
    for (size_t j = 0; j < insts.Length(); ++j) insts[insts.GetKey(j)]["value"] = XP::kRedacted;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const VarCache& cache) {
  return out << cache.Redacted().Serialize(false);
}
