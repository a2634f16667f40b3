#!/usr/bin/env bash
# Usage: check_exports.sh LIBGENAPI LIBPELLIX
# The node-map layer is one shared library that its users link, never copy:
#  - libgenapi exports the API callers use (the factory, the bag's text form,
#    the exceptions' and the interfaces' typeinfo, which catch clauses and
#    dynamic_cast in other libraries match) and none of its internals;
#  - the SDK library defines no symbol of the GenApi or GenICam namespaces: no
#    function, object, vtable or typeinfo of them.
set -euo pipefail
genapi=$1
pellix=$2

defined() { nm -D --defined-only -C "$1" | cut -d' ' -f3-; }

fail=0
exported=$(defined "$genapi")
for want in \
    'GenApi_3_3_TAVRIC::CNodeMapFactory::CreateNodeMap(' \
    'GenApi_3_3_TAVRIC::CFeatureBag::StoreToBag(' \
    'GenApi_3_3_TAVRIC::operator<<(std::ostream&, GenApi_3_3_TAVRIC::CFeatureBag const&)' \
    'GenApi_3_3_TAVRIC::operator>>(std::istream&, GenApi_3_3_TAVRIC::CFeatureBag&)' \
    'GenApi_3_3_TAVRIC::CChunkAdapterGEV::AttachBuffer(' \
    'GenApi_3_3_TAVRIC::CEventAdapterGEV::DeliverMessage(' \
    'GenICam_3_3_TAVRIC::FormatDescription' \
    'typeinfo for GenICam_3_3_TAVRIC::GenericException' \
    'typeinfo for GenICam_3_3_TAVRIC::RuntimeException' \
    'typeinfo for GenICam_3_3_TAVRIC::LogicalErrorException' \
    'typeinfo for GenApi_3_3_TAVRIC::INode' \
    'typeinfo for GenApi_3_3_TAVRIC::IInteger' \
    'typeinfo for GenApi_3_3_TAVRIC::IPort' \
    'typeinfo for GenApi_3_3_TAVRIC::IDestroy' \
    'vtable for GenApi_3_3_TAVRIC::CNodeCallback'; do
  if ! grep -qF -- "$want" <<<"$exported"; then
    echo "$genapi does not export: $want"
    fail=1
  fi
done
if grep -F 'GenApi_3_3_TAVRIC::detail::' <<<"$exported"; then
  echo "$genapi exports its internals (above)"
  fail=1
fi

copied=$(defined "$pellix" |
  sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for|(non-)?virtual thunk to) //' |
  grep -E '^(GenApi|GenICam)_3_3_TAVRIC::' || true)
if [ -n "$copied" ]; then
  echo "$pellix defines GenApi symbols:"
  echo "$copied"
  fail=1
fi
exit $fail
