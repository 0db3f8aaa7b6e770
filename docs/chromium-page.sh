# Headless Chromium on a vorlanth-qc page: the one way the page is rendered for the README's
# picture (docs/render-example.sh) and checked in CI (.ci/steps/30-qc-page.sh). Sourced by both.
# Runs as root in a container: no sandbox, no GPU, no network use, a fresh profile every time.

# chromiumHeadless ARGS...: runs Chromium with a fresh profile, which it removes afterwards.
chromiumHeadless() {
  local profile status=0
  profile=$(mktemp -d)
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" "$@" 2>/dev/null || status=$?
  rm -rf "$profile"
  return "$status"
}

# checkPage SVG: renders a copy of the page with docs/check-page.js inside it and prints what the
# script found; fails unless the page is clean.
checkPage() {
  local svg=$1 copy result
  copy=$(mktemp --suffix=.svg)
  {
    sed '$d' "$svg"  # everything but the closing </svg>
    printf '<script><![CDATA[\n'
    cat "$(dirname "${BASH_SOURCE[0]}")/check-page.js"
    printf ']]></script>\n</svg>\n'
  } >"$copy"
  result=$(chromiumHeadless --dump-dom "file://$copy" | tr '\n' ' ' |
    grep -o 'data-page-check="[^"]*"' | sed -e 's/^data-page-check="//' -e 's/"$//' \
    -e 's/&quot;/"/g' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g' || true)
  [ -n "$result" ] || result="no result: the page did not render"
  rm -f "$copy"
  echo "   $svg: ${result// | /$'\n'     }"
  [[ $result == ok:* ]]
}
