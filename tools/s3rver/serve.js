#!/usr/bin/env node
// An S3-compatible server for the tests, on 127.0.0.1: s3rver, with one bucket and one key pair,
// and with Signature Version 4 checked (s3rver itself accepts any V4 signature). The expected
// signature is computed by the aws4 package from the request as it arrived.
//   serve.js --port <n> --directory <dir> --access-key <id> --secret-key <secret> --bucket <name>
'use strict';

const aws4 = require('aws4');
const S3rver = require('s3rver');
const AWSAccount = require('s3rver/lib/models/account');

function option(name) {
  const at = process.argv.indexOf('--' + name);
  if (at < 0 || at + 1 >= process.argv.length) {
    console.error('missing --' + name);
    process.exit(2);
  }
  return process.argv[at + 1];
}

const port = Number(option('port'));
const directory = option('directory');
const accessKeyId = option('access-key');
const secretAccessKey = option('secret-key');
const bucket = option('bucket');

AWSAccount.DUMMY_ACCOUNT.createKeyPair(accessKeyId, secretAccessKey);

function refuse(ctx, code, message) {
  ctx.status = 403;
  ctx.type = 'application/xml';
  ctx.body =
    '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>' + code + '</Code><Message>' + message +
    '</Message></Error>';
}

// Recomputes the signature of a header-signed request and refuses it when it differs.
async function checkSignature(ctx, next) {
  const authorization = ctx.get('authorization');
  if (!authorization.startsWith('AWS4-HMAC-SHA256 ')) return next();
  const parts = {};
  for (const piece of authorization.slice('AWS4-HMAC-SHA256 '.length).split(',')) {
    const [key, ...value] = piece.trim().split('=');
    parts[key] = value.join('=');
  }
  const [keyId, day, region, service] = (parts.Credential || '').split('/');
  if (keyId !== accessKeyId) return refuse(ctx, 'InvalidAccessKeyId', 'unknown access key');
  const headers = {};
  for (const name of (parts.SignedHeaders || '').split(';')) headers[name] = ctx.get(name);
  const amzDate = headers['x-amz-date'] || '';
  if (!amzDate.startsWith(day)) return refuse(ctx, 'SignatureDoesNotMatch', 'date and scope differ');
  const expected = aws4.sign(
    { method: ctx.method, host: headers.host, path: ctx.req.url, service, region, headers },
    { accessKeyId, secretAccessKey },
  );
  const signature = /Signature=([0-9a-f]+)/.exec(expected.headers.Authorization)[1];
  if (signature !== parts.Signature) return refuse(ctx, 'SignatureDoesNotMatch', 'signature differs');
  return next();
}

const server = new S3rver({
  address: '127.0.0.1',
  port,
  directory,
  silent: true,
  vhostBuckets: false,
  configureBuckets: [{ name: bucket, configs: [] }],
});
server.middleware.unshift(checkSignature);
server.run().then(
  () => console.log('listening on ' + port),
  (error) => {
    console.error(error.message);
    process.exit(1);
  },
);
process.on('SIGTERM', () => server.close().then(() => process.exit(0)));
