# Starts an Xvfb on a free display number. Sets XVFB_PID and XVFB_DISPLAY.
# Usage: . xvfb-lib.sh; start_private_xvfb [screen-geometry]
start_private_xvfb() {
    local geometry="${1:-1024x768x24}"
    local n
    for n in $(seq 90 189); do
        # A lock file or socket means the number is taken.
        if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
            continue
        fi
        setsid Xvfb ":$n" -screen 0 "$geometry" -nolisten tcp -noreset >/dev/null 2>&1 < /dev/null &
        XVFB_PID=$!
        local tries=0
        while [ $tries -lt 50 ]; do
            if [ -e "/tmp/.X11-unix/X$n" ]; then
                XVFB_DISPLAY=$n
                return 0
            fi
            if ! kill -0 "$XVFB_PID" 2>/dev/null; then
                break
            fi
            sleep 0.1
            tries=$((tries + 1))
        done
        kill "$XVFB_PID" 2>/dev/null
        wait "$XVFB_PID" 2>/dev/null
    done
    echo "xvfb-lib: no free display" >&2
    return 1
}
