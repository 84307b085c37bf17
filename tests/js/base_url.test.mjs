import { test } from 'node:test';
import { velarn, assertAccepted, assertFails } from './helpers.mjs';

const html = '<p>x</p>';

function failsWith(baseUrl, parserText) {
  const message = `${parserText}: ${baseUrl}`;
  assertFails(() => velarn.inline(html, { baseUrl }), 'InvalidArg', message);
  assertFails(() => velarn.inlineFragment(html, '', { baseUrl }), 'InvalidArg', message);
}

test('a baseUrl that is not an absolute URL is InvalidArg, quoting the text unchanged', () => {
  failsWith('foo', 'relative URL without a base');
  failsWith('', 'relative URL without a base');
  failsWith('  /mail/  ', 'relative URL without a base');
  failsWith('//example.com/', 'relative URL without a base');
  failsWith('überall', 'relative URL without a base');
});

test('a lone surrogate in baseUrl is quoted as U+FFFD', () => {
  assertFails(() => velarn.inline(html, { baseUrl: 'a\uD800' }), 'InvalidArg', 'relative URL without a base: a\uFFFD');
});

test('absolute URLs are accepted as baseUrl', () => {
  for (const baseUrl of [
    'https://example.com/mail/',
    'http://127.0.0.1:8080',
    'HTTP://EXAMPLE.COM/a/../b',
    'file:///var/mail/templates/',
    '  https://example.com/ ',
    'mailto:someone@example.com',
    'https://bücher.example/',
  ]) {
    assertAccepted(() => velarn.inline(html, { baseUrl }));
  }
});

test('each URL failure is reported with its own text', () => {
  failsWith('http://', 'empty host');
  failsWith('http://exa mple.com/', 'invalid domain character');
  failsWith('http://example.com:65536/', 'invalid port number');
  failsWith('http://example.com:8o/', 'invalid port number');
  failsWith('http://[::1/', 'invalid IPv6 address');
  failsWith('http://1.2.3.256/', 'invalid IPv4 address');
  failsWith('http://xn--tešla/', 'invalid international domain name');
  failsWith('http://a\u200D.example/', 'invalid international domain name');
});
