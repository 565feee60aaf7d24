#!/usr/bin/env python3
"""One signed S3 request from the environment's AWS_* settings: s3_request.py
METHOD URL [BODY_FILE]. Prints the status on the first line, then the body.
Used to wait for a server and to look at a bucket apart from the tool under
test, so its signing is written apart from the tool's."""
import datetime, hashlib, hmac, os, sys, urllib.parse, urllib.request, urllib.error

method, url = sys.argv[1], sys.argv[2]
body = open(sys.argv[3], 'rb').read() if len(sys.argv) > 3 else b''
parts = urllib.parse.urlsplit(url)
region = os.environ.get('AWS_REGION', 'us-east-1')
key, secret = os.environ['AWS_ACCESS_KEY_ID'], os.environ['AWS_SECRET_ACCESS_KEY']
now = datetime.datetime.now(datetime.timezone.utc)
amz_date, day = now.strftime('%Y%m%dT%H%M%SZ'), now.strftime('%Y%m%d')
payload = hashlib.sha256(body).hexdigest()
query = sorted(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
canonical_query = '&'.join(urllib.parse.quote(k, safe='-_.~') + '=' + urllib.parse.quote(v, safe='-_.~')
                           for k, v in query)
headers = {'host': parts.netloc, 'x-amz-content-sha256': payload, 'x-amz-date': amz_date}
signed = ';'.join(sorted(headers))
canonical = '\n'.join([method, urllib.parse.quote(urllib.parse.unquote(parts.path) or '/', safe='/-_.~'),
                       canonical_query, ''.join(f'{k}:{headers[k]}\n' for k in sorted(headers)), signed, payload])
scope = f'{day}/{region}/s3/aws4_request'
to_sign = '\n'.join(['AWS4-HMAC-SHA256', amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
k = ('AWS4' + secret).encode()
for part in (day, region, 's3', 'aws4_request'):
    k = hmac.new(k, part.encode(), hashlib.sha256).digest()
signature = hmac.new(k, to_sign.encode(), hashlib.sha256).hexdigest()
headers['authorization'] = f'AWS4-HMAC-SHA256 Credential={key}/{scope}, SignedHeaders={signed}, Signature={signature}'
request = urllib.request.Request(url, data=body if method in ('PUT', 'POST') else None, method=method,
                                 headers={k: v for k, v in headers.items() if k != 'host'})
try:
    with urllib.request.urlopen(request) as response:
        status, data = response.status, response.read()
except urllib.error.HTTPError as e:
    status, data = e.code, e.read()
sys.stdout.write(f'{status}\n')
sys.stdout.flush()
sys.stdout.buffer.write(data)
