#!/usr/bin/env python3
# Makes the installer's two pictures, data/windows/installer-header.bmp (150 x 57)
# and installer-welcome.bmp (164 x 314), from the icon on white:
#   rsvg-convert -w 48 -h 48 -b white data/icons/zelt.svg -o i48.png
#   rsvg-convert -w 128 -h 128 -b white data/icons/zelt.svg -o i128.png
#   python3 scripts/installer-bitmaps.py   (in the folder of the two PNGs)
# NSIS takes 24-bit BMPs only; nothing else here reads PNGs, so this does.
import zlib, struct, sys
def readpng(path):
    d=open(path,'rb').read(); assert d[:8]==b'\x89PNG\r\n\x1a\n'
    i=8; idat=b''; w=h=ct=None
    while i<len(d):
        n=struct.unpack('>I',d[i:i+4])[0]; t=d[i+4:i+8]; c=d[i+8:i+8+n]; i+=12+n
        if t==b'IHDR': w,h,bd,ct,_,_,il=struct.unpack('>IIBBBBB',c); assert bd==8 and il==0
        elif t==b'IDAT': idat+=c
    bpp={2:3,6:4}[ct]; raw=zlib.decompress(idat); stride=w*bpp; rows=[]; prev=bytearray(stride); p=0
    for y in range(h):
        f=raw[p]; line=bytearray(raw[p+1:p+1+stride]); p+=1+stride
        for x in range(stride):
            a=line[x-bpp] if x>=bpp else 0; b=prev[x]; c=prev[x-bpp] if x>=bpp else 0
            if f==1: line[x]=(line[x]+a)&255
            elif f==2: line[x]=(line[x]+b)&255
            elif f==3: line[x]=(line[x]+(a+b)//2)&255
            elif f==4:
                pa=abs(b-c); pb=abs(a-c); pc=abs(a+b-2*c)
                pr=a if pa<=pb and pa<=pc else (b if pb<=pc else c); line[x]=(line[x]+pr)&255
        rows.append([tuple(line[x*bpp:x*bpp+3]) for x in range(w)]); prev=line
    return w,h,rows
def canvas(w,h,col): return [[col]*w for _ in range(h)]
def paste(cv,img,x0,y0):
    w,h,rows=img
    for y in range(h):
        for x in range(w): cv[y0+y][x0+x]=rows[y][x]
def writebmp(path,cv):
    h=len(cv); w=len(cv[0]); rs=(w*3+3)&~3; data=b''
    for row in reversed(cv):
        b=b''.join(bytes((c[2],c[1],c[0])) for c in row); data+=b+b'\0'*(rs-len(b))
    hdr=struct.pack('<2sIHHI',b'BM',54+len(data),0,0,54)+struct.pack('<IiiHHIIiiII',40,w,h,1,24,0,len(data),2835,2835,0,0)
    open(path,'wb').write(hdr+data)
white=(255,255,255)
hd=canvas(150,57,white); paste(hd,readpng('i48.png'),150-48-6,4); writebmp('installer-header.bmp',hd)
wl=canvas(164,314,white); paste(wl,readpng('i128.png'),18,60); writebmp('installer-welcome.bmp',wl)
