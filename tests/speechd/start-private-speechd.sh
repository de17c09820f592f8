#!/bin/sh
# Runs a private Speech Dispatcher in the folder $1, for tests: its socket is $1/sock (clients
# reach it with SPEECHD_ADDRESS=unix_socket:$1/sock), and its only output module is the generic
# one with recorder.sh as its synthesizer, which writes what it would say to $1/spoken.log. While
# the file $1/hold exists, every text stays "speaking"; a cancel ends it as it would end speech.
# The server runs in the foreground (this script becomes it) until it is killed. With
# VELMO_SPEECHD_LOG_LEVEL=5 its log, $1/log/speech-dispatcher.log, shows every line it receives.
set -e
dir=$1
kit=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir/conf/modules" "$dir/log"
# The generic module plays nothing itself, but an audio output must initialize: libao's does
# without a sound device, where pulse and alsa fail on a machine without sound.
cat > "$dir/conf/speechd.conf" <<CONF
LogLevel ${VELMO_SPEECHD_LOG_LEVEL:-2}
AudioOutputMethod "libao"
LogDir "$dir/log"
AddModule "recorder" "sd_generic" "recorder.conf"
DefaultModule recorder
DefaultLanguage "en"
CONF
# The rate reaches the module as the client's rate divided by 100; multiplied back, the record
# shows the client's own figure.
cat > "$dir/conf/modules/recorder.conf" <<CONF
GenericExecuteSynth "'$kit/recorder.sh' '$dir' \"\$LANGUAGE\" \"\$RATE\" '\$DATA'"
GenericMaxChunkLength 100000
GenericRateMultiply 100
GenericRateForceInteger 0
GenericLanguage "en" "en" "utf-8"
GenericLanguage "fa" "fa" "utf-8"
GenericLanguage "de" "de" "utf-8"
AddVoice "en" "MALE1" "en-voice"
AddVoice "fa" "MALE1" "fa-voice"
AddVoice "de" "MALE1" "de-voice"
CONF
exec speech-dispatcher -s -t 0 -c unix_socket -S "$dir/sock" -C "$dir/conf" -P "$dir/pid"
