# Sourced by the install scripts.
#
#   need [APT_OPTION...] PACKAGE...
#
# installs the Debian packages of the list that are not installed yet, with
# one apt-get update before, and does nothing when all are there. Leading
# arguments that start with "-" go to apt-get install.
need() {
    local opts=() missing=() p
    while [[ ${1-} == -* ]]; do
        opts+=("$1")
        shift
    done
    for p; do
        [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${opts[@]}" "${missing[@]}"
}
