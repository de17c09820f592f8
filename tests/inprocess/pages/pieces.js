// Update pieces in every form the page API may see, for which it must send exactly what the
// shell's own reading of the JSON text gives: plain base64 that the page may decode itself, and
// everything where the engine's decoder or the JSON text could read otherwise. Then the page
// replaces the globals the page API uses, which must change nothing of what it sends. The body
// of an async function whose value is the outcomes.
const cases = [
  ['plain', {data: 'QUJD'}],
  ['padded', {data: 'QQ=='}],
  ['unpadded', {data: 'QQ'}],
  ['one character', {data: 'Q'}],
  ['text after the padding', {data: 'QQ==QUJD'}],
  ['white space', {data: 'QU JD\r\n'}],
  ['form feed', {data: 'QU\fJD'}],
  ['url alphabet', {data: 'QQ-='}],
  ['padding bits set', {data: 'QR=='}],
  ['one padding sign', {data: 'QQ='}],
  ['empty', {data: ''}],
  ['non ascii', {data: 'QU\u00e9JD'}],
  ['lone surrogate', {data: 'QUJD\uD800'}],
  ['number', {data: 5}],
  ['no data', {}],
  ['array', ['QUJD']],
  ['bytes', new Uint8Array([65, 66])],
  ['getter', {get data() { return 'QUJD'; }}],
  ['own toJSON', {data: 'QUJD', toJSON() { return {data: 'RA=='}; }}],
  ['throwing member', {data: 'QUJD', extra: {toJSON() { throw new Error('no'); }}}],
  ['bigint member', {data: 'QUJD', big: 10n}],
  ['hidden data', Object.defineProperty({}, 'data', {value: 'QUJD', enumerable: false})],
  ['string object', {data: new String('QUJD')}],
  ['members JSON leaves out', {data: 'QUJD', gone: undefined, f() {}, [Symbol('s')]: 1}],
  ['null prototype', Object.assign(Object.create(null), {data: 'QUJD'})],
];
const shell = window.__VELMO_SHELL__;
const out = {names: {
  highHalf: await attempt('tts_stop\uD800', {}),
  lowHalfInside: await attempt('x\uDC00y'),
}};
out.begin = await attempt('velmo_update_begin', {filename: 'pieces.deb', total: 0});
out.pieces = [];
for (const [label, args] of cases) {
  out.pieces.push([label, await attempt('velmo_update_chunk', args)]);
}
// A toJSON on the object prototype is honoured, as JSON.stringify honours it.
Object.prototype.toJSON = function () { return {data: 'RQ=='}; };
out.pieces.push(['prototype toJSON', await attempt('velmo_update_chunk', {data: 'QUJD'})]);
delete Object.prototype.toJSON;

const originals = [[JSON, 'stringify'], [Uint8Array, 'fromBase64'],
                   [TextEncoder.prototype, 'encodeInto'], [TextEncoder.prototype, 'encode'],
                   [Object, 'getPrototypeOf'], [Object, 'getOwnPropertyDescriptor'],
                   [Reflect, 'apply'], [Reflect, 'ownKeys'], [String.prototype, 'indexOf'],
                   [String.prototype, 'slice'], [ArrayBuffer, 'isView'], [window, 'String']]
    .map(([object, key]) => [object, key, object[key]]);
JSON.stringify = () => '{"data":"WFhY"}';
Uint8Array.fromBase64 = () => new Uint8Array([88, 88]);
TextEncoder.prototype.encodeInto = () => ({read: 0, written: 0});
TextEncoder.prototype.encode = () => new Uint8Array([120]);
Object.getPrototypeOf = () => Object.prototype;
Object.getOwnPropertyDescriptor = () => ({value: 'WFhY', enumerable: true});
Reflect.apply = () => new Uint8Array([88]);
Reflect.ownKeys = () => ['data'];
String.prototype.indexOf = () => -1;
String.prototype.slice = () => 'x';
ArrayBuffer.isView = () => true;
window.String = function () { return 'tts_stop'; };
out.tampered = {
  piece: await attempt('velmo_update_chunk', {data: 'QUJD'}),
  unplain: await attempt('velmo_update_chunk', {data: 'QU\fJD'}),
  speak: await attempt('tts_speak', {text: 'still what the page said'}),
};
for (const [object, key, value] of originals) object[key] = value;
return out;
